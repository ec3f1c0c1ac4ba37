#include "activation/src/algo/linkpred.h"

#include <algorithm>
#include <cmath>

namespace tarv_activation::algo::linkpred {

Neighbourhoods Neighbourhoods::from_adjacency(const Adjacency& adj) {
  Neighbourhoods nb;
  uint32_t n = adj.node_count();
  nb.offsets.reserve(size_t{n} + 1);
  std::vector<uint32_t> run;
  for (uint32_t i = 0; i < n; ++i) {
    run.clear();
    for (const auto& e : adj.out_run(i))
      if (e.node != i) run.push_back(e.node);
    for (const auto& e : adj.in_run(i))
      if (e.node != i) run.push_back(e.node);
    std::sort(run.begin(), run.end());
    run.erase(std::unique(run.begin(), run.end()), run.end());
    nb.neighbours.insert(nb.neighbours.end(), run.begin(), run.end());
    nb.offsets.push_back(nb.neighbours.size());
  }
  nb.index = adj.index;
  return nb;
}

PairScore Neighbourhoods::score(tarv_core::NodeId a, tarv_core::NodeId b) const {
  PairScore s;
  auto ia = index.find(a);
  auto ib = index.find(b);
  if (ia == index.end() || ib == index.end() || ia->second == ib->second) return s;
  auto run = [&](uint32_t i) {
    return std::span<const uint32_t>(neighbours.data() + offsets[i], neighbours.data() + offsets[i + 1]);
  };
  auto ra = run(ia->second);
  auto rb = run(ib->second);
  size_t i = 0, j = 0;
  while (i < ra.size() && j < rb.size()) {
    if (ra[i] < rb[j]) {
      ++i;
    } else if (rb[j] < ra[i]) {
      ++j;
    } else {
      uint64_t d = offsets[ra[i] + 1] - offsets[ra[i]];
      s.common += 1;
      s.adamic_adar += static_cast<uint64_t>(std::round(1000.0 / std::log(static_cast<double>(d))));
      s.resource_allocation += d > 1000000 ? 0 : 1000000u / static_cast<uint32_t>(d);
      ++i;
      ++j;
    }
  }
  return s;
}

std::vector<PairScore> score_pairs(const Neighbourhoods& n,
                                   std::span<const std::pair<tarv_core::NodeId, tarv_core::NodeId>> pairs) {
  std::vector<PairScore> out;
  out.reserve(pairs.size());
  for (const auto& [a, b] : pairs) out.push_back(n.score(a, b));
  return out;
}

}  // namespace tarv_activation::algo::linkpred
