#pragma once
// Passes over HTTP and contract nodes: demotion of routes and endpoints no
// HTTP_CALLS edge reaches, links from API contract operations to the routes
// and queue nodes that implement them.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/confidence.h"
#include "core/src/edge.h"
#include "core/src/node_id.h"
#include "graph/src/merged.h"

namespace tarv_engine::passes {

void demote_unmatched_http_nodes(tarv_graph::merged::MergedGraph& graph);

// One server route a method and path reach, in the matcher's order.
struct RouteMatch {
  tarv_core::NodeId route;
  tarv_core::Confidence confidence = tarv_core::Confidence::Strong;
  bool exact = false;
};

// The route index of the HTTP resolver, seen through the two questions this
// pass asks of it.
struct RouteIndex {
  bool has_routes = false;
  std::function<std::vector<RouteMatch>(std::string_view method, std::string_view path)> lookup;
};

// The DOCUMENTS edges from API contract operations to what implements them,
// read from the graph alone, in the order they are appended, and the lines
// that report them. With no index (or one without routes) every HTTP
// operation is unmatched.
struct ContractLinks {
  std::vector<tarv_core::Edge> edges;
  std::vector<std::string> lines;
};
ContractLinks find_contract_links(const tarv_graph::merged::MergedGraph& graph, const RouteIndex* routes);
// Prints the lines and appends the edges as cross edges.
void append_contract_links(tarv_graph::merged::MergedGraph& graph, ContractLinks links);
// The two together.
void link_contract_routes(tarv_graph::merged::MergedGraph& graph, const RouteIndex* routes);

}  // namespace tarv_engine::passes
