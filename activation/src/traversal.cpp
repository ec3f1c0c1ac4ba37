#include "activation/src/traversal.h"

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include "core/src/diag.h"
#include "graph/src/view.h"

namespace tarv_activation::traversal {


algo::CategorySet category_set(const Categories& categories) {
  if (!categories) return algo::CategorySet::all();
  return algo::CategorySet::of(*categories);
}

namespace {

std::string adjacency_key(const algo::CategorySet& set) {
  std::string key = "activation:adjacency:";
  if (set.all_flag)
    key += "all";
  else
    for (EdgeCategoryId c : set.ids) fmt::format_to(std::back_inserter(key), "{},", c.value);
  return key;
}

}  // namespace

std::shared_ptr<const algo::Adjacency> adjacency_of(const MergedGraph& graph, const algo::CategorySet& set) {
  return graph.derived().get<algo::Adjacency>(adjacency_key(set), graph.shape(), [&] {
    // The edges in blocks of each repository graph's list, then the cross
    // edges: the scan's order.
    constexpr size_t kEdgeBlock = size_t{1} << 15;
    const tarv_graph::view::GraphView view(graph);
    return algo::Adjacency::build_from_blocks(graph.node_ids(), view.edge_blocks(kEdgeBlock), set, algo::kIndexLimit);
  });
}

void build_adjacency(const MergedGraph& graph, const algo::CategorySet& set) { (void)adjacency_of(graph, set); }

namespace {

void traverse_line(std::string_view op, Walk walk, uint64_t seeds, uint64_t reached, uint64_t index_nodes) {
  tarv_core::diag::linef("[traverse] op={} walk={} seeds={} reached={} index_nodes={}", op, algo::walk_name(walk),
                         seeds, reached, index_nodes);
}

}  // namespace

namespace {

// The rows by one pass over every edge: the answer when no index is at hand.
std::vector<NeighbourRow> scan_neighbours(const MergedGraph& graph, NodeId node, tarv_graph::blast::Reach reach,
                                          const algo::CategorySet& set) {
  std::vector<NeighbourRow> rows;
  for (const tarv_core::Edge& e : graph.all_edges()) {
    if (!set.contains(e.category)) continue;
    if (reach != tarv_graph::blast::Reach::Backward && e.from == node)
      rows.push_back({e.to, e.category, tarv_graph::blast::Reach::Forward});
    else if (reach != tarv_graph::blast::Reach::Forward && e.to == node)
      rows.push_back({e.from, e.category, tarv_graph::blast::Reach::Backward});
  }
  return rows;
}

}  // namespace

std::vector<NeighbourRow> neighbours(const MergedGraph& graph, NodeId node, tarv_graph::blast::Reach reach,
                                     const Categories& categories) {
  algo::CategorySet set = category_set(categories);
  // The node's two runs of the graph's adjacency index, both in edge order,
  // merged by edge number: a self edge sits in both runs under one number
  // and gives one row, Forward unless only the incoming side is asked.
  auto adj = adjacency_of(graph, set);
  if (adj->ids.empty()) return scan_neighbours(graph, node, reach, set);
  std::vector<NeighbourRow> rows;
  std::optional<uint32_t> u = adj->index_of(node);
  if (!u) return rows;
  std::span<const algo::AdjacencyEntry> out, in;
  if (reach != tarv_graph::blast::Reach::Backward) out = adj->out_run(*u);
  if (reach != tarv_graph::blast::Reach::Forward) in = adj->in_run(*u);
  rows.reserve(out.size() + in.size());
  size_t i = 0, j = 0;
  while (i < out.size() || j < in.size()) {
    if (j == in.size() || (i < out.size() && out[i].edge <= in[j].edge)) {
      if (j < in.size() && in[j].edge == out[i].edge) ++j;
      rows.push_back({adj->ids[out[i].node], out[i].category, tarv_graph::blast::Reach::Forward});
      ++i;
    } else {
      rows.push_back({adj->ids[in[j].node], in[j].category, tarv_graph::blast::Reach::Backward});
      ++j;
    }
  }
  return rows;
}

std::vector<NodeId> predecessors(const MergedGraph& graph, NodeId node, const Categories& categories, uint64_t depth) {
  auto adj = adjacency_of(graph, category_set(categories));
  std::vector<algo::reach::Reached> reached = algo::reach::bfs(*adj, std::span(&node, 1), Walk::Backward, depth);
  std::vector<NodeId> out;
  out.reserve(reached.size());
  for (const auto& r : reached) out.push_back(r.node);
  traverse_line("predecessors", Walk::Backward, 1, out.size(), adj->node_count());
  return out;
}

std::vector<NodeId> reachable_by(const MergedGraph& graph, NodeId sink, std::span<const NodeId> sources,
                                 const Categories& categories, uint64_t depth) {
  if (sources.empty()) {
    traverse_line("reachable_by", Walk::Backward, 1, 0, 0);
    return {};
  }
  auto adj = adjacency_of(graph, category_set(categories));
  std::vector<NodeId> out = algo::reach::reachable_by(*adj, sink, sources, depth);
  traverse_line("reachable_by", Walk::Backward, 1, out.size(), adj->node_count());
  return out;
}

std::optional<std::vector<PathStep>> shortest_path(const MergedGraph& graph, NodeId from, NodeId to, Walk walk,
                                                   const Categories& categories, uint64_t depth) {
  if (from == to) {
    traverse_line("shortest_path", walk, 1, 0, 0);
    return std::vector<PathStep>{{from, std::nullopt}};
  }
  auto adj = adjacency_of(graph, category_set(categories));
  std::vector<algo::reach::Reached> reached = algo::reach::bfs(*adj, std::span(&from, 1), walk, depth);
  traverse_line("shortest_path", walk, 1, reached.size(), adj->node_count());
  absl::flat_hash_map<NodeId, std::pair<EdgeCategoryId, NodeId>> back;
  back.reserve(reached.size());
  for (const auto& r : reached) back.emplace(r.node, std::make_pair(r.category, r.parent));
  std::vector<PathStep> path;
  NodeId cur = to;
  // Every reached node's parent was reached earlier (or is `from`), so the
  // walk back ends within `reached.size()` steps.
  for (;;) {
    auto it = back.find(cur);
    if (it == back.end()) return std::nullopt;
    path.push_back({cur, it->second.first});
    cur = it->second.second;
    if (cur == from) break;
  }
  path.push_back({from, std::nullopt});
  std::reverse(path.begin(), path.end());
  return path;
}

std::vector<algo::reach::Reached> bfs(const MergedGraph& graph, std::span<const NodeId> seeds, Walk walk,
                                      const Categories& categories, uint64_t depth) {
  auto adj = adjacency_of(graph, category_set(categories));
  std::vector<algo::reach::Reached> reached = algo::reach::bfs(*adj, seeds, walk, depth);
  traverse_line("bfs", walk, seeds.size(), reached.size(), adj->node_count());
  return reached;
}

tarv_activation::Activation activate(const MergedGraph& graph, std::span<const NodeId> seeds,
                                     const tarv_activation::ActivationConfig& config) {
  std::vector<NodeId> nodes = graph.node_ids();
  // The run reads the graph's own edge lists in order, never a copy of them.
  plan::ActivatedView view = plan::activate_view_over(nodes, graph.all_edges(), seeds, config);
  return tarv_activation::Activation{std::move(view.ranked), view.iterations};
}

}  // namespace tarv_activation::traversal
