#pragma once
// Edges grouped by their source node. Questions about the edges between a
// few named nodes (why one calls the other, which edge a path step took)
// would otherwise scan every edge of the graph per call; the graph does not
// change between writes, so the grouping is built once per graph and kept
// with its other derived indexes.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/src/edge.h"
#include "core/src/node_id.h"
#include "graph/src/merged.h"

namespace tarv_graph::edge_index {

struct EdgesBySource {
  absl::flat_hash_map<tarv_core::NodeId, uint32_t> group;  // source -> its group
  std::vector<size_t> offsets;                              // group g is [offsets[g], offsets[g + 1])
  std::vector<const tarv_core::Edge*> edges;                // into the graph's edge lists

  // The edges leaving `id`, in the order of the graph's edge scan.
  std::span<const tarv_core::Edge* const> from(tarv_core::NodeId id) const;

  static EdgesBySource over(const merged::MergedGraph& graph);
};

// The graph's grouping, built on first use; the pointers stay valid while
// the graph is unchanged.
std::shared_ptr<const EdgesBySource> edges_by_source(const merged::MergedGraph& graph);
// Builds it now, taking the graph's index lock only to keep it.
void build_edges_by_source(const merged::MergedGraph& graph);

}  // namespace tarv_graph::edge_index
