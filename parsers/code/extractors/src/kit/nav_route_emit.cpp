#include "parsers/code/extractors/src/kit/nav_route_emit.h"

#include <absl/container/flat_hash_set.h>

#include "code-domain/src/cells/origin.h"
#include "code-domain/src/cells/route_method.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"

namespace tarv_code_extractors::nav_routes {

namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;

tarv_code_domain::CallQualifier handler_qualifier(const std::string& handler) {
  const size_t dot = handler.find('.');
  if (dot != std::string::npos && dot != 0 && dot + 1 != handler.size() &&
      handler.find('.', dot + 1) == std::string::npos)
    return tarv_code_domain::CallQualifier::Attribute{handler.substr(0, dot), handler.substr(dot + 1)};
  return tarv_code_domain::CallQualifier::Bare{handler};
}

}  // namespace

std::string page_qname(std::string_view path) { return "page:" + std::string(path); }

NavRouteOut emit_nav_routes(const std::vector<RouteRecord>& routes, tarv_core::NodeId module,
                            tarv_core::RepoId repo) {
  NavRouteOut out;
  absl::flat_hash_set<tarv_core::NodeId> minted;
  absl::flat_hash_set<std::pair<std::string, tarv_core::NodeId>> handled, redirected;
  for (const RouteRecord& r : routes) {
    const std::string qname = page_qname(r.path);
    const tarv_core::NodeId id = tarv_core::NodeId::from_parts("code", repo, nk::ROUTE, qname);
    if (minted.insert(id).second) {
      tarv_core::Node node{id, repo, tarv_core::Confidence::Medium, {}};
      node.cells.push_back(tarv_code_domain::cells::verb_cell("GET"));
      node.cells.push_back(tarv_code_domain::cells::to_cell(tarv_code_domain::cells::Origin{{"provenance", "nav_route"}}));
      out.nodes.push_back(std::move(node));
      out.nav.record(id, r.path, qname, nk::ROUTE, std::nullopt);
      ++out.marked;
      if (r.catchall) ++out.catchall;
    }
    if (r.handler && handled.emplace(*r.handler, id).second) {
      out.refs.push_back({id, module, handler_qualifier(*r.handler), ec::HANDLED_BY, r.line});
      ++out.bound;
      if (r.lazy) out.lazy_imports.push_back({*r.lazy, *r.handler, r.line});
    }
    if (r.redirect && redirected.emplace(*r.redirect, id).second) {
      out.refs.push_back({id, module, tarv_code_domain::CallQualifier::Bare{*r.redirect}, ec::NAVIGATES_TO, r.line});
      ++out.redirects;
    }
  }
  return out;
}

}  // namespace tarv_code_extractors::nav_routes
