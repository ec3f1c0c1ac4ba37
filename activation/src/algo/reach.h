#pragma once
// The two bounded walks most analyses use over an adjacency. The category
// filter lives in the adjacency; the walks only choose a direction and depth.
#include <cstdint>
#include <span>
#include <vector>

#include "activation/src/algo/adjacency.h"
#include "activation/src/algo/walk.h"

namespace tarv_activation::algo::reach {

// One reached node: its smallest depth from any seed and the node and edge
// category it was first reached through.
struct Reached {
  tarv_core::NodeId node;
  uint64_t depth = 0;
  tarv_core::NodeId parent;
  tarv_core::EdgeCategoryId category = 0;

  friend bool operator==(const Reached&, const Reached&) = default;
};

// Breadth-first walk from the seeds, in discovery order; seeds are not
// reported, unknown seeds are ignored.
std::vector<Reached> bfs(const Adjacency& adj, std::span<const tarv_core::NodeId> seeds, Walk walk,
                         uint64_t max_depth);

// The sources, in the given order (repeats kept), from which a directed path
// of at most `max_depth` edges leads to the sink. The sink is never reported.
std::vector<tarv_core::NodeId> reachable_by(const Adjacency& adj, tarv_core::NodeId sink,
                                            std::span<const tarv_core::NodeId> sources, uint64_t max_depth);

}  // namespace tarv_activation::algo::reach
