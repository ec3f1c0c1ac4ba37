#pragma once
// The vocabulary of walks over the merged graph: the direction of a
// neighbour row and the ranked hit of a blast radius. The walks themselves
// run on the graph algorithms, one layer up (activation/src/traversal.h and
// activation/src/blast_radius.h); these types stay here so that answers can
// carry them without depending on the algorithms.
#include <cstdint>
#include <string_view>

#include "core/src/ids.h"
#include "core/src/node_id.h"

namespace tarv_graph::blast {

// Numbered as the algorithms' walk direction, so a direction passes through unchanged.
enum class Reach : uint8_t { Forward = 0, Backward = 1, Both = 2 };

// "Forward", "Backward", "Both".
constexpr std::string_view reach_name(Reach r) {
  switch (r) {
    case Reach::Forward: return "Forward";
    case Reach::Backward: return "Backward";
    case Reach::Both: return "Both";
  }
  return "Forward";
}

// One ranked node of a blast radius.
struct BlastHit {
  tarv_core::NodeId node;
  uint64_t depth = 0;  // hops at which the walk first reached it
  double score = 0.0;  // personalised PageRank from the seeds
  tarv_core::NodeId seed;  // the seed whose walk reached it first
  tarv_core::EdgeCategoryId category;  // of the edge it was reached over

  friend bool operator==(const BlastHit&, const BlastHit&) = default;
};

// On when TARV_ALGO_DEBUG is exactly "1"; read once per process.
bool reach_debug();

}  // namespace tarv_graph::blast
