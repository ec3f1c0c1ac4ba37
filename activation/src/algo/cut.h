#pragma once
// Minimum cuts of a weighted graph: the source-sink cut by Dinic's maximum
// flow, and the global cut by Stoer-Wagner with every phase's cut kept, so a
// caller can pick a more balanced bisection than the global minimum.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "activation/src/algo/community/weighted_graph.h"

namespace tarv_activation::algo::cut {

struct StCut {
  std::vector<bool> source_side;
  std::vector<std::pair<uint32_t, uint32_t>> cut_pairs;
  uint64_t flow = 0;
};

struct PhaseCut {
  std::vector<uint32_t> members;  // ascending
  uint64_t weight = 0;
};

struct MinCut {
  std::vector<bool> side;
  std::vector<PhaseCut> phases;
  uint64_t weight = 0;
};

// Nothing for an empty source or sink list, a number outside the graph, or a
// node that is both.
std::optional<StCut> min_st_cut(const community::WeightedGraph& g, std::span<const uint32_t> sources,
                                std::span<const uint32_t> sinks);
// Nothing for fewer than two nodes.
std::optional<MinCut> stoer_wagner(const community::WeightedGraph& g);

}  // namespace tarv_activation::algo::cut
