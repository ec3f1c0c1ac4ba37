#include "graph/src/resolvers/shared_key.h"

#include <string_view>
#include <vector>


#include "graph/src/resolvers/nodes_by_kind.h"
#include "graph/src/resolvers/resolver.h"

namespace tarv_graph::resolvers {

size_t pair_shared_keys(const merged::MergedGraph& graph, tarv_core::NodeKindId kind,
                        tarv_core::EdgeCategoryId category, std::vector<tarv_core::Edge>& out,
                        std::string_view unnamed) {
  const view::GraphView view(graph);
  const auto kinds = nodes_by_kind(graph);
  QnameGroups groups;
  for (size_t r = 0; r < view.graph_count(); ++r)
    for (uint32_t at : kinds->positions(r, kind)) groups.add(view, r, at);
  size_t written = 0;
  for (std::string_view key : groups.order) {
    const auto& members = groups.members[key];
    if (members.size() < 2 || (!unnamed.empty() && key == unnamed)) continue;
    written += emit_cross_repo_pairs(members, category, std::nullopt, std::nullopt, out);
  }
  return written;
}

}  // namespace tarv_graph::resolvers
