#pragma once
// Cuts the per-repository lists a pass walks (nodes, edges) into runs of a
// bounded length, so that per-item work can run on the pool while the pass
// still merges what the runs found in list order.
#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/src/pool.h"
#include "graph/src/resolvers/nodes_by_kind.h"
#include "graph/src/view.h"

namespace tarv_engine::passes {

// Items [begin, end) of list `list`.
struct Run {
  size_t list = 0;
  size_t begin = 0;
  size_t end = 0;
};

// Runs of at most `grain` items over lists of the given sizes, in list order
// then item order; empty lists give no run.
inline std::vector<Run> runs_of(const std::vector<size_t>& sizes, size_t grain) {
  std::vector<Run> out;
  if (grain == 0) grain = 1;
  for (size_t l = 0; l < sizes.size(); ++l)
    for (size_t b = 0; b < sizes[l]; b += grain) out.push_back(Run{l, b, b + grain < sizes[l] ? b + grain : sizes[l]});
  return out;
}

// The node list sizes of every repository graph, in build order.
inline std::vector<size_t> node_list_sizes(const tarv_graph::view::GraphView& view) {
  std::vector<size_t> sizes;
  sizes.reserve(view.graph_count());
  for (size_t g = 0; g < view.graph_count(); ++g) sizes.push_back(view.nodes_of(g).size());
  return sizes;
}

// The edge list sizes of every repository graph, then the cross edges'; list
// `graph_count()` is the cross edges.
inline std::vector<size_t> edge_list_sizes(const tarv_graph::view::GraphView& view) {
  std::vector<size_t> sizes;
  sizes.reserve(view.graph_count() + 1);
  for (size_t g = 0; g < view.graph_count(); ++g) sizes.push_back(view.edges_of(g).size());
  sizes.push_back(view.cross_edges().size());
  return sizes;
}

// Edge list `list` as `edge_list_sizes` numbers them.
inline std::span<const tarv_core::Edge> edge_list_at(const tarv_graph::view::GraphView& view, size_t list) {
  return list < view.graph_count() ? view.edges_of(list) : view.cross_edges();
}

// How many records ahead a scan of a node or edge list asks for the memory a
// later record's lookups will touch: those lookups land all over the tables
// and miss the cache, and memory asked for early is there when the scan
// arrives.
inline constexpr size_t kPrefetchAhead = 8;

// For a scan that reads the qnames of repository graph `graph`'s nodes: asks for the table slot of the id two strides ahead and, its slot being
// at hand by then, for the text of the id one stride ahead, so that neither
// miss is waited on when the scan arrives. `id_at(j)` is the id of record j.
template <typename IdAt>
void prefetch_qname(const tarv_graph::view::GraphView& view, size_t graph, size_t i, size_t end, IdAt&& id_at) {
  if (i + 2 * kPrefetchAhead < end) view.prefetch_qname_in(graph, id_at(i + 2 * kPrefetchAhead));
  if (i + kPrefetchAhead < end) view.prefetch_qname_text_in(graph, id_at(i + kPrefetchAhead));
}

// Calls `visit(node)` for every node of one of `kinds`, repository order then
// node order, read through the graph's kind index (kept with the graph while
// its node lists and kind tables hold) rather than a lookup of every node's
// kind.
template <typename Visit>
void for_each_of_kinds(const tarv_graph::merged::MergedGraph& graph, std::initializer_list<tarv_core::NodeKindId> kinds,
                       Visit&& visit) {
  const std::shared_ptr<const tarv_graph::resolvers::NodesByKind> index = tarv_graph::resolvers::nodes_by_kind(graph);
  const tarv_graph::view::GraphView view(graph);
  std::vector<uint32_t> rows;
  for (size_t g = 0; g < view.graph_count(); ++g) {
    rows.clear();
    for (tarv_core::NodeKindId k : kinds) {
      const std::span<const uint32_t> at = index->positions(g, k);
      rows.insert(rows.end(), at.begin(), at.end());
    }
    // A node has one kind: the lists share no row.
    if (kinds.size() > 1) std::sort(rows.begin(), rows.end());
    for (uint32_t row : rows) visit(view.node_at(g, row));
  }
}

// `fn(run)` for every run, on the pool; results in run order.
template <typename F>
auto map_runs(const std::vector<Run>& runs, F&& fn) {
  return tarv_core::pool::par_map_ordered(runs, std::forward<F>(fn));
}

}  // namespace tarv_engine::passes
