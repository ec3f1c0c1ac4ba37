#pragma once
// Personalised PageRank by power iteration over a node list and one pass
// over an edge stream. Sums run in fixed orders, so identical inputs give
// identical scores.
#include <algorithm>
#include <cstdint>
#include <ranges>
#include <span>
#include <string>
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

// The weighted in-lists of one node list and edge stream under one
// config's weights and direction, grouped per target in stream order. It
// depends on nothing a seed changes, so a graph keeps it and every ranking
// over that graph only iterates.
struct PprAdjacency {
  size_t n = 0;
  absl::flat_hash_map<tarv_core::NodeId, uint32_t> index;  // a node listed twice keeps its last position
  std::vector<uint32_t> offsets;                           // n + 1 entries into `source` and `weight`
  std::vector<uint32_t> source;
  std::vector<double> weight;
  std::vector<double> out_weight;
};

namespace detail {

// Gathers a `PprAdjacency` from the stream by `add_edge`; `finish` groups it.
class PprRun {
 public:
  PprRun(std::span<const tarv_core::NodeId> nodes, const ActivationConfig& config);
  void add_edge(const tarv_core::Edge& e);
  void reserve_edges(size_t m);
  // Starts loading the index slots of an edge's ends: on large graphs every
  // lookup is a cache miss, so the stream is prefetched a block ahead.
  void prefetch(const tarv_core::Edge& e) const {
    adj_.index.prefetch(e.from);
    adj_.index.prefetch(e.to);
  }
  PprAdjacency finish() &&;

 private:
  const ActivationConfig& config_;
  PprAdjacency adj_;
  // In-list entries in stream order; grouped per target by `finish`.
  std::vector<uint32_t> in_target_, in_source_;
  std::vector<double> in_weight_;
};

}  // namespace detail

// The adjacency of `nodes` and `edges` (read once, in order; any range of
// `const Edge&`) under `config`'s weights and direction.
template <typename Edges>
PprAdjacency ppr_adjacency(std::span<const tarv_core::NodeId> nodes, Edges&& edges, const ActivationConfig& config) {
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
    // The ends of the edge a block ahead are fetched as each edge is put.
    if constexpr (requires { edges.size(); }) run.reserve_edges(static_cast<size_t>(edges.size()));
    constexpr size_t kAhead = 16;
    auto ahead = std::ranges::begin(edges);
    const auto end = std::ranges::end(edges);
    for (size_t k = 0; k < kAhead && ahead != end; ++k, ++ahead) run.prefetch(*ahead);
    for (const tarv_core::Edge& e : edges) {
      if (ahead != end) {
        run.prefetch(*ahead);
        ++ahead;
      }
      run.add_edge(e);
    }
  }
  return std::move(run).finish();
}

// Power iteration from `seeds` over a built adjacency (damping, tolerance
// and iteration cap from `config`).
PprScores ppr_iterate(const PprAdjacency& adj, std::span<const tarv_core::NodeId> seeds, const ActivationConfig& config);

// A text naming what a `PprAdjacency` depends on in `config` (direction and
// weights), for keeping one per graph and config.
std::string ppr_adjacency_key(const ActivationConfig& config);

template <typename Edges>
PprScores ppr_vector(std::span<const tarv_core::NodeId> nodes, Edges&& edges,
                     std::span<const tarv_core::NodeId> seeds, const ActivationConfig& config) {
  if (nodes.empty() || seeds.empty()) return {};
  return ppr_iterate(ppr_adjacency(nodes, std::forward<Edges>(edges), config), seeds, config);
}

}  // namespace tarv_activation
