#pragma once
// Personalised PageRank by power iteration over a node list and one pass
// over an edge stream. Sums run in fixed orders, so identical inputs give
// identical scores.
#include <cstdint>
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
  for (const tarv_core::Edge& e : edges) run.add_edge(e);
  return run.run(seeds);
}

}  // namespace tarv_activation
