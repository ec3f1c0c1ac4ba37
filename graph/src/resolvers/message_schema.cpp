#include "graph/src/resolvers/message_schema.h"

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "graph/src/resolvers/nodes_by_kind.h"

namespace tarv_graph::resolvers {

void MessageSchemaResolver::collect(const merged::MergedGraph& graph, ResolverOutput& out) const {
  const view::GraphView view(graph);
  const auto kinds = nodes_by_kind(graph);
  std::map<std::string_view, std::vector<PairMember>> groups;
  uint64_t message_types = 0, pairs = 0, shared = 0;
  for (size_t r = 0; r < view.graph_count(); ++r) {
    for (uint32_t at : kinds->positions(r, tarv_code_domain::node_kind::MESSAGE_TYPE)) {
      const view::NodeRef node = view.node_at(r, at);
      const std::optional<std::string_view> q = node.qname_if();
      if (!q) continue;
      ++message_types;
      groups[*q].push_back({node.id(), view.repo_of(r), node.confidence()});
    }
  }
  for (const auto& [qname, members] : groups) {
    if (members.size() < 2) continue;
    size_t made = emit_cross_repo_pairs(members, tarv_code_domain::edge_category::SHARES_SCHEMA, std::nullopt,
                                        std::nullopt, out.edges);
    // Members all in one repository make no edge and share nothing.
    if (made == 0) continue;
    ++shared;
    pairs += made;
  }
  if (message_types != 0) out.linef("[schema-link] message_types={} pairs={} shared={}", message_types, pairs, shared);
}

}  // namespace tarv_graph::resolvers
