#pragma once
// Community detection: Leiden and label propagation over a weighted graph,
// with the records and helpers they share. Both draw every random choice
// from one seeded SplitMix64 stream and compare gains in exact integers, so
// one graph, seed and resolution always give the same partition.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "activation/src/algo/community/weighted_graph.h"
#include "activation/src/algo/splitmix.h"

namespace tarv_activation::algo::community {

struct CommunityOptions {
  uint64_t seed = 42;
  uint32_t resolution_num = 1000;
  uint32_t resolution_den = 1000;  // 0 is taken as 1
  uint64_t pair_cap = 20000000;
  uint32_t max_levels = 10;
  uint32_t max_sweeps = 20;
};

enum class CommunityMethod : uint8_t { Leiden = 0, LabelPropagation = 1 };

struct CommunityPartition {
  std::vector<uint32_t> labels;  // canonical numbering, 0..count-1
  uint64_t count = 0;
  double modularity = 0.0;
  uint32_t rounds = 0;
  CommunityMethod method = CommunityMethod::Leiden;
};

using SplitMix64 = algo::SplitMix64;

// Renumbered 0, 1, 2 ... in order of first occurrence; with the count.
std::pair<std::vector<uint32_t>, uint64_t> first_seen(std::span<const uint32_t> labels);
// Groups by size, largest first, equal sizes by smallest member; group r gets
// label r.
std::pair<std::vector<uint32_t>, uint64_t> canonical(std::span<const uint32_t> labels);
// NaN for a label list of the wrong length, 0.0 for a graph without weight.
double modularity(const WeightedGraph& g, std::span<const uint32_t> labels, uint32_t resolution_num,
                  uint32_t resolution_den);

CommunityPartition leiden(const WeightedGraph& g, const CommunityOptions& options);
CommunityPartition label_propagation(const WeightedGraph& g, const CommunityOptions& options);
// Label propagation above the options' pair cap, Leiden otherwise.
CommunityPartition communities(const WeightedGraph& g, const CommunityOptions& options);

}  // namespace tarv_activation::algo::community
