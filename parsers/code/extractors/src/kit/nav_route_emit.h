#pragma once
// Client routes as nodes: every route record becomes a ROUTE node
// "page:<path>" marked as a navigation route, with references to the
// component that renders it (HANDLED_BY) and the path it redirects to
// (NAVIGATES_TO). The route table reader and the Next.js page graft both
// emit their routes here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code-domain/src/code_nav.h"
#include "code-domain/src/file_parse.h"
#include "core/src/node.h"
#include "core/src/node_id.h"

namespace tarv_code_extractors::nav_routes {

// The module a lazy route component is imported from, and the name it is
// taken under: "default", or the export a `.then(m => m.X)` picks.
struct LazySource {
  std::string specifier;
  std::string name;
};

// One route to emit.
struct RouteRecord {
  std::string path;  // normalised, begins with "/"
  std::optional<std::string> handler;
  std::optional<std::string> redirect;  // a normalised path
  uint32_t line = 0;
  bool catchall = false;
  std::optional<LazySource> lazy;  // the handler is a lazy import's component
};

// A lazy route component's import: `local` is the handler the route's
// HANDLED_BY reference names, to be bound as an import of `source` would.
struct LazyImport {
  LazySource source;
  std::string local;
  uint32_t line = 0;
};

struct NavRouteOut {
  std::vector<tarv_core::Node> nodes;
  std::vector<tarv_code_domain::UnresolvedRef> refs;
  tarv_code_domain::CodeNav nav;
  uint64_t marked = 0;     // route nodes minted
  uint64_t bound = 0;      // HANDLED_BY references
  uint64_t redirects = 0;  // NAVIGATES_TO references
  uint64_t children = 0;   // routes composed under a parent route
  uint64_t rejected = 0;   // path literals refused
  uint64_t catchall = 0;   // minted routes ending in a catch-all
  std::vector<LazyImport> lazy_imports;  // one per HANDLED_BY reference to a lazy import
};

// Nodes, references and navigation entries of route records: one node per
// path, one reference per distinct handler or redirect of a node.
NavRouteOut emit_nav_routes(const std::vector<RouteRecord>& routes, tarv_core::NodeId module,
                            tarv_core::RepoId repo);

// The qname of a client route.
std::string page_qname(std::string_view path);

}  // namespace tarv_code_extractors::nav_routes
