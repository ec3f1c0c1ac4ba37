#pragma once
// Personalised PageRank by power iteration over a node list and one pass
// over an edge stream. Sums run in fixed orders, so identical inputs give
// identical scores.
#include <algorithm>
#include <cstdint>
#include <ranges>
#include <span>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "activation/src/activation_config.h"
#include "core/src/edge.h"

namespace tarv_activation {

struct PprScores {
  std::vector<double> scores;  // one per entry of `nodes`, or empty when nothing ran
  uint64_t iterations = 0;
};

namespace detail {

// The edge-independent half of `ppr_vector`: the in-lists are gathered from
// the stream by `add_edge`, then `run` iterates.
class PprRun {
 public:
  PprRun(std::span<const tarv_core::NodeId> nodes, const ActivationConfig& config);
  void add_edge(const tarv_core::Edge& e);
  void reserve_edges(size_t m);
  // Starts loading the index slots of an edge's ends: on large graphs every
  // lookup is a cache miss, so the stream is prefetched a block ahead.
  void prefetch(const tarv_core::Edge& e) const {
    index_.prefetch(e.from);
    index_.prefetch(e.to);
  }
  PprScores run(std::span<const tarv_core::NodeId> seeds);

 private:
  const ActivationConfig& config_;
  size_t n_;
  absl::flat_hash_map<tarv_core::NodeId, uint32_t> index_;
  // In-list entries in stream order; grouped per target when iterating.
  std::vector<uint32_t> in_target_, in_source_;
  std::vector<double> in_weight_;
  std::vector<double> out_weight_;
};

}  // namespace detail

// `edges` is read once, in order (any range of `const Edge&`).
template <typename Edges>
PprScores ppr_vector(std::span<const tarv_core::NodeId> nodes, Edges&& edges,
                     std::span<const tarv_core::NodeId> seeds, const ActivationConfig& config) {
  if (nodes.empty() || seeds.empty()) return {};
  detail::PprRun run(nodes, config);
  if constexpr (std::ranges::random_access_range<Edges>) {
    constexpr size_t kBlock = 16;
    size_t m = static_cast<size_t>(std::ranges::size(edges));
    run.reserve_edges(m);
    for (size_t i = 0; i < m; ++i) {
      if (i % kBlock == 0)
        for (size_t j = i; j < std::min(m, i + kBlock); ++j) run.prefetch(edges[j]);
      run.add_edge(edges[i]);
    }
  } else {
    for (const tarv_core::Edge& e : edges) run.add_edge(e);
  }
  return run.run(seeds);
}

}  // namespace tarv_activation
