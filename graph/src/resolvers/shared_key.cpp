#include "graph/src/resolvers/shared_key.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "graph/src/resolvers/nodes_by_kind.h"
#include "graph/src/resolvers/resolver.h"

namespace tarv_graph::resolvers {

size_t pair_shared_keys(const merged::MergedGraph& graph, tarv_core::NodeKindId kind,
                        tarv_core::EdgeCategoryId category, std::vector<tarv_core::Edge>& out) {
  const view::GraphView view(graph);
  const auto kinds = nodes_by_kind(graph);
  absl::flat_hash_map<std::string_view, std::vector<PairMember>> groups;
  std::vector<std::string_view> keys;  // first-seen order, so the output never follows hash order
  for (size_t r = 0; r < view.graph_count(); ++r) {
    for (uint32_t at : kinds->positions(r, kind)) {
      const view::NodeRef node = view.node_at(r, at);
      const std::optional<std::string_view> q = node.qname_if();
      if (!q) continue;
      auto [it, fresh] = groups.try_emplace(*q);
      if (fresh) keys.push_back(*q);
      it->second.push_back({node.id(), view.repo_of(r), node.confidence()});
    }
  }
  size_t written = 0;
  for (std::string_view key : keys) {
    const auto& members = groups[key];
    if (members.size() < 2) continue;
    written += emit_cross_repo_pairs(members, category, std::nullopt, std::nullopt, out);
  }
  return written;
}

}  // namespace tarv_graph::resolvers
