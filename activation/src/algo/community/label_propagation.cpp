// Seeded, weighted, asynchronous label propagation, and the default choice
// between it and Leiden.
#include <algorithm>
#include <numeric>

#include "activation/src/algo/community/partition.h"

namespace tarv_activation::algo::community {

CommunityPartition label_propagation(const WeightedGraph& g, const CommunityOptions& options) {
  uint32_t n = g.node_count();
  std::vector<uint32_t> label(n);
  std::iota(label.begin(), label.end(), 0u);
  SplitMix64 rng{options.seed};
  std::vector<uint64_t> sum(n, 0);
  std::vector<uint8_t> met(n, 0);
  std::vector<uint32_t> touched, best_labels, order(n);
  uint32_t sweeps = 0;
  while (sweeps < options.max_sweeps) {
    ++sweeps;
    std::iota(order.begin(), order.end(), 0u);
    rng.shuffle(order);
    bool changed = false;
    for (uint32_t v : order) {
      for (const auto& [u, w] : g.run(v)) {
        uint32_t l = label[u];
        if (!met[l]) {
          met[l] = 1;
          touched.push_back(l);
        }
        sum[l] = sat_add(sum[l], w);
      }
      if (!touched.empty()) {
        uint64_t best = 0;
        for (uint32_t l : touched) best = std::max(best, sum[l]);
        uint64_t own = sum[label[v]];  // 0 when no neighbour carries it
        if (best > 0 && own < best) {
          best_labels.clear();
          for (uint32_t l : touched)
            if (sum[l] == best) best_labels.push_back(l);
          std::sort(best_labels.begin(), best_labels.end());
          label[v] = best_labels.size() == 1 ? best_labels[0] : best_labels[rng.below(best_labels.size())];
          changed = true;
        }
      }
      for (uint32_t l : touched) {
        sum[l] = 0;
        met[l] = 0;
      }
      touched.clear();
    }
    if (!changed) break;
  }
  CommunityPartition out;
  std::tie(out.labels, out.count) = canonical(label);
  out.modularity = modularity(g, out.labels, options.resolution_num, options.resolution_den);
  out.rounds = sweeps;
  out.method = CommunityMethod::LabelPropagation;
  return out;
}

CommunityPartition communities(const WeightedGraph& g, const CommunityOptions& options) {
  if (g.entries.size() / 2 > options.pair_cap) return label_propagation(g, options);
  return leiden(g, options);
}

}  // namespace tarv_activation::algo::community
