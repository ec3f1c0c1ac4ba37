#include "graph/src/edge_index.h"

namespace tarv_graph::edge_index {

using tarv_core::Edge;
using tarv_core::NodeId;

std::span<const Edge* const> EdgesBySource::from(NodeId id) const {
  auto it = group.find(id);
  if (it == group.end()) return {};
  return {edges.data() + offsets[it->second], edges.data() + offsets[it->second + 1]};
}

EdgesBySource EdgesBySource::over(const merged::MergedGraph& graph) {
  EdgesBySource ix;
  // A counting sort by group keeps each group in scan order.
  std::vector<uint32_t> group_of;
  group_of.reserve(graph.all_edges().size());
  std::vector<size_t> counts;
  for (const Edge& e : graph.all_edges()) {
    auto [it, fresh] = ix.group.try_emplace(e.from, static_cast<uint32_t>(counts.size()));
    if (fresh) counts.push_back(0);
    ++counts[it->second];
    group_of.push_back(it->second);
  }
  ix.offsets.assign(counts.size() + 1, 0);
  for (size_t g = 0; g < counts.size(); ++g) ix.offsets[g + 1] = ix.offsets[g] + counts[g];
  ix.edges.resize(group_of.size());
  std::vector<size_t> next(ix.offsets.begin(), ix.offsets.end() - 1);
  size_t k = 0;
  for (const Edge& e : graph.all_edges()) ix.edges[next[group_of[k++]]++] = &e;
  return ix;
}

void build_edges_by_source(const merged::MergedGraph& graph) {
  // Grouped before the graph's index lock is taken, so other indexes build
  // meanwhile; kept unless a question built it first.
  EdgesBySource made = EdgesBySource::over(graph);
  (void)graph.derived().get<EdgesBySource>("graph:edges-by-source", graph.shape(), [&] { return std::move(made); });
}

std::shared_ptr<const EdgesBySource> edges_by_source(const merged::MergedGraph& graph) {
  return graph.derived().get<EdgesBySource>("graph:edges-by-source", graph.shape(),
                                            [&] { return EdgesBySource::over(graph); });
}

}  // namespace tarv_graph::edge_index
