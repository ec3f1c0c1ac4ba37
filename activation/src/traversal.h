#pragma once
// The walks over the merged graph that the Python layer exposes and the
// analyses reuse: neighbours, predecessors, reachability, shortest path,
// breadth-first walk and spreading activation. Each picks its edge categories,
// takes the graph's adjacency index for them and runs one algorithm.
//
// The graph does not change between writes, so an adjacency index is built
// once per graph and category set and kept in the graph's derived indexes
// (dropped when the graph grows or is invalidated) instead of per call.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "activation/src/activate.h"
#include "activation/src/activation_config.h"
#include "activation/src/algo/adjacency.h"
#include "activation/src/algo/category_set.h"
#include "activation/src/algo/reach.h"
#include "activation/src/algo/walk.h"
#include "core/src/ids.h"
#include "core/src/node_id.h"
#include "graph/src/blast.h"
#include "graph/src/merged.h"

namespace tarv_activation::traversal {

using tarv_graph::merged::MergedGraph;
using tarv_activation::algo::Walk;
using tarv_core::EdgeCategoryId;
using tarv_core::NodeId;

static_assert(tarv_activation::algo::GraphSource<MergedGraph>);

// Absent: every category; present: exactly these (an empty list follows nothing).
using Categories = std::optional<std::vector<EdgeCategoryId>>;

tarv_activation::algo::CategorySet category_set(const Categories& categories);

// The graph's adjacency index over `set` with the largest cap, built on first use.
std::shared_ptr<const tarv_activation::algo::Adjacency> adjacency_of(const MergedGraph& graph,
                                                                    const tarv_activation::algo::CategorySet& set);
// Builds that index now, rather than on first use.
void build_adjacency(const MergedGraph& graph, const tarv_activation::algo::CategorySet& set);

struct NeighbourRow {
  NodeId node;
  EdgeCategoryId category;
  tarv_graph::blast::Reach reach;  // Forward: the edge leaves the node; Backward: it enters it
  friend bool operator==(const NeighbourRow&, const NeighbourRow&) = default;
};

// One step of a path: the node and the category of the edge that reached it
// (none on the first step).
struct PathStep {
  NodeId node;
  std::optional<EdgeCategoryId> category;
  friend bool operator==(const PathStep&, const PathStep&) = default;
};

// One row per edge touching `node`, in edge order; a self edge gives one
// Forward row. Runs on the graph's adjacency index of those categories.
std::vector<NeighbourRow> neighbours(const MergedGraph& graph, NodeId node, tarv_graph::blast::Reach reach,
                                     const Categories& categories);
// The nodes a Backward walk from `node` reaches within `depth`, in walk order.
std::vector<NodeId> predecessors(const MergedGraph& graph, NodeId node, const Categories& categories, uint64_t depth);
// The sources (given order, repeats kept) from which `sink` is reachable within `depth`.
std::vector<NodeId> reachable_by(const MergedGraph& graph, NodeId sink, std::span<const NodeId> sources,
                                 const Categories& categories, uint64_t depth);
// A fewest-hop path, first step `from`; none when `to` is not reached.
std::optional<std::vector<PathStep>> shortest_path(const MergedGraph& graph, NodeId from, NodeId to, Walk walk,
                                                   const Categories& categories, uint64_t depth);
std::vector<tarv_activation::algo::reach::Reached> bfs(const MergedGraph& graph, std::span<const NodeId> seeds,
                                                       Walk walk, const Categories& categories, uint64_t depth);
// Spreading activation over every node record and edge of the graph.
tarv_activation::Activation activate(const MergedGraph& graph, std::span<const NodeId> seeds,
                                     const tarv_activation::ActivationConfig& config);

}  // namespace tarv_activation::traversal
