#pragma once
// Front-end navigation: links (router calls, redirects, anchors) matched
// against the client routes of the same graph, and navigation endpoints moved
// from a module to the one UI component it declares.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "code-domain/src/file_parse.h"
#include "core/src/cell.h"
#include "graph/src/lookups.h"
#include "graph/src/types.h"

namespace tarv_graph::nav {

using tarv_core::NodeId;
using types::RepoGraph;

// One segment of a normalised path: a literal or the placeholder "{}".
struct Seg {
  bool param = false;
  std::string lit;
  friend bool operator==(const Seg&, const Seg&) = default;
};

// How a client route path matches.
struct Shape {
  enum class Kind { Pattern, Wildcard, CatchAll };
  Kind kind = Kind::Pattern;
  std::vector<Seg> segs;  // Pattern: the whole path; Wildcard: the fixed prefix
  bool optional = false;  // Wildcard: the tail may be empty
  friend bool operator==(const Shape&, const Shape&) = default;
};

struct NavRoute {
  std::optional<std::string> router;  // the owner part of the route's qname
  Shape shape;                        // never CatchAll
  NodeId id;
};

enum class MatchKind { exact, param, scoped, suffix };
std::string_view word(MatchKind k);

// The client routes of one graph, indexed for the four matching stages.
struct NavIndex {
  std::vector<NavRoute> routes;  // node order; the position is the route index
  std::vector<std::string> routers;
  absl::flat_hash_map<std::string, std::vector<size_t>> exact;  // literal-only patterns by path
  absl::flat_hash_map<size_t, std::vector<size_t>> by_len;      // patterns by segment count
  absl::flat_hash_set<std::string> server_paths;
  bool has_client_routes = false;
  bool has_catchall = false;

  static NavIndex build(const RepoGraph& graph);
  // The first stage that matches: its kind and the route ids that pass the
  // router filter, in route order.
  std::optional<std::pair<MatchKind, std::vector<NodeId>>> lookup(std::string_view path, const std::vector<Seg>& segs,
                                                                  const std::optional<std::string>& router) const;

 private:
  void add(NavRoute route);
  // Candidates of the scanning stages, narrowed by one segment: wildcard
  // routes by their first prefix segment, patterns by their last segment
  // (a placeholder segment in its own list).
  absl::flat_hash_map<std::string, std::vector<size_t>> wild_by_first_;
  std::vector<size_t> wild_param_first_;
  absl::flat_hash_map<std::string, std::vector<size_t>> suffix_by_last_;
  std::vector<size_t> suffix_param_last_;
};

struct NavStats {
  uint64_t links = 0, exact = 0, param = 0, scoped = 0, suffix = 0, dead = 0, catchall = 0, server = 0,
           no_router = 0, href_unmatched = 0, orphan = 0, lifted = 0;
  // "[nav] links=... lifted=N".
  std::string marker() const;
};

std::vector<Seg> segs_of(std::string_view path);
Shape classify(std::string_view path);

// Adds a NAVIGATES_TO edge from each link to the routes it reaches; dead
// links go back to the graph's unresolved references.
NavStats resolve_nav_links(RepoGraph& graph, const std::vector<const tarv_code_domain::UnresolvedRef*>& links,
                           const calls::SiteFiles& sites);

// Whether a ROUTE's cells carry the client navigation-route mark.
bool is_nav_route(std::span<const tarv_core::Cell> cells);
// The path a route qname stands for ("GET /x", "page:/x", "route:/x", with
// an optional owner part); none for anything else.
std::optional<std::string_view> nav_route_path(std::string_view qname);

enum class End { From, To };
// Moves navigation endpoints from modules to their single UI component;
// answers the number of lifted reference sources plus lifted edge ends.
uint64_t lift_nav_endpoints(RepoGraph& graph);

}  // namespace tarv_graph::nav
