#pragma once
// Neighbourhood link prediction: how strongly the shared neighbours of two
// nodes suggest a missing link. Scores are fixed-point integers so that
// rankings built on them never drift between platforms.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "activation/src/algo/adjacency.h"

namespace tarv_activation::algo::linkpred {

struct PairScore {
  uint64_t adamic_adar = 0;          // thousandths
  uint64_t resource_allocation = 0;  // millionths
  uint32_t common = 0;

  friend bool operator==(const PairScore&, const PairScore&) = default;
};

// Undirected neighbour sets in flat runs: each run ascending, without repeats
// and without the node itself.
struct Neighbourhoods {
  std::vector<uint64_t> offsets{0};
  std::vector<uint32_t> neighbours;
  absl::flat_hash_map<tarv_core::NodeId, uint32_t> index;

  static Neighbourhoods from_adjacency(const Adjacency& adj);
  PairScore score(tarv_core::NodeId a, tarv_core::NodeId b) const;
};

std::vector<PairScore> score_pairs(const Neighbourhoods& n,
                                   std::span<const std::pair<tarv_core::NodeId, tarv_core::NodeId>> pairs);

}  // namespace tarv_activation::algo::linkpred
