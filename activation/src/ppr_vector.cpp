#include "activation/src/ppr_vector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "activation/src/algo/adjacency.h"
#include "core/src/pool.h"

namespace tarv_activation {
namespace detail {

PprRun::PprRun(std::span<const tarv_core::NodeId> nodes, const ActivationConfig& config) : config_(config) {
  adj_.n = nodes.size();
  adj_.out_weight.assign(nodes.size(), 0.0);
  adj_.index = algo::detail::reserved_index(nodes.size());
  // A node listed twice keeps its last position.
  for (size_t i = 0; i < nodes.size(); ++i) adj_.index[nodes[i]] = static_cast<uint32_t>(i);
}

void PprRun::reserve_edges(size_t m) {
  size_t per_edge = config_.direction == algo::Walk::Both ? 2 : 1;
  in_target_.reserve(m * per_edge);
  in_source_.reserve(m * per_edge);
  in_weight_.reserve(m * per_edge);
}

void PprRun::add_edge(const tarv_core::Edge& e) {
  double w = 1.0;
  if (!config_.weights.empty()) {
    auto it = config_.weights.find(e.category);
    if (it != config_.weights.end()) {
      w = it->second;
      // NaN weighs nothing either: it would spread NaN through every score.
      if (!(w > 0.0)) return;
    }
  }
  auto s = adj_.index.find(e.from);
  auto t = adj_.index.find(e.to);
  if (s == adj_.index.end() || t == adj_.index.end()) return;
  uint32_t src = s->second, dst = t->second;
  auto push = [&](uint32_t target, uint32_t source) {
    in_target_.push_back(target);
    in_source_.push_back(source);
    in_weight_.push_back(w);
  };
  switch (config_.direction) {
    case algo::Walk::Forward:
      push(dst, src);
      adj_.out_weight[src] += w;
      break;
    case algo::Walk::Backward:
      push(src, dst);
      adj_.out_weight[dst] += w;
      break;
    case algo::Walk::Both:
      push(dst, src);
      push(src, dst);
      adj_.out_weight[src] += w;
      adj_.out_weight[dst] += w;
      break;
  }
}

PprAdjacency PprRun::finish() && {
  // In-lists grouped per target, stream order kept within a target.
  const size_t n = adj_.n;
  adj_.offsets.assign(n + 1, 0);
  for (uint32_t t : in_target_) ++adj_.offsets[t + 1];
  for (size_t i = 0; i < n; ++i) adj_.offsets[i + 1] += adj_.offsets[i];
  adj_.source.resize(in_target_.size());
  adj_.weight.resize(in_target_.size());
  std::vector<uint32_t> next(adj_.offsets.begin(), adj_.offsets.end() - 1);
  for (size_t e = 0; e < in_target_.size(); ++e) {
    uint32_t slot = next[in_target_[e]]++;
    adj_.source[slot] = in_source_[e];
    adj_.weight[slot] = in_weight_[e];
  }
  in_target_ = {};
  in_source_ = {};
  in_weight_ = {};
  return std::move(adj_);
}

}  // namespace detail

PprScores ppr_iterate(const PprAdjacency& adj, std::span<const tarv_core::NodeId> seeds, const ActivationConfig& config) {
  PprScores out;
  const size_t n = adj.n;
  if (n == 0) return out;
  std::vector<double> p(n, 0.0);
  size_t count = 0;
  for (tarv_core::NodeId s : seeds) count += adj.index.contains(s);
  if (count == 0) return out;
  // Set, not added: a repeated seed still holds 1/count.
  for (tarv_core::NodeId s : seeds)
    if (auto it = adj.index.find(s); it != adj.index.end()) p[it->second] = 1.0 / static_cast<double>(count);
  double d = std::min(std::max(config.damping, 0.01), 0.99);

  std::vector<double> s = p;
  if (config.max_iterations == 0) {
    out.scores = std::move(s);
    return out;
  }
  std::vector<double> next(n, 0.0);
  // Each source's score beside its out-weight, so an in-list term reads one
  // place; the arithmetic is unchanged.
  struct Source {
    double score;
    double out;
  };
  std::vector<Source> from(n);
  const uint32_t* offsets = adj.offsets.data();
  const uint32_t* src = adj.source.data();
  const double* wt = adj.weight.data();
  // Each target's sum reads only the previous scores, so blocks of targets
  // run side by side and every sum keeps its order; the sums over all nodes
  // (dangling mass, change) stay on this thread in node order.
  constexpr size_t kBlock = 1 << 14;
  const size_t blocks = (n + kBlock - 1) / kBlock;
  std::vector<size_t> block_ids(blocks);
  for (size_t b = 0; b < blocks; ++b) block_ids[b] = b;
  auto step = [&](size_t lo, size_t hi, double dangling) {
    for (size_t k = lo; k < hi; ++k) {
      double in = 0.0;
      for (uint32_t e = offsets[k]; e < offsets[k + 1]; ++e) {
        const Source& f = from[src[e]];
        if (f.out > 0.0) in += wt[e] * f.score / f.out;
      }
      next[k] = (in + p[k] * dangling) * d + (1.0 - d) * p[k];
    }
  };
  for (uint64_t t = 1;; ++t) {
    double dangling = 0.0;
    for (size_t j = 0; j < n; ++j) {
      if (adj.out_weight[j] == 0.0) dangling += s[j];
      from[j] = Source{s[j], adj.out_weight[j]};
    }
    if (blocks > 1)
      (void)tarv_core::pool::par_map_ordered(block_ids, [&](size_t b) {
        step(b * kBlock, std::min(n, (b + 1) * kBlock), dangling);
        return 0;
      });
    else
      step(0, n, dangling);
    double delta = 0.0;
    for (size_t j = 0; j < n; ++j) delta += std::fabs(s[j] - next[j]);
    s.swap(next);
    if (delta < config.tolerance) {
      out.iterations = t;
      break;
    }
    if (t == config.max_iterations) {
      out.iterations = t;
      break;
    }
  }
  out.scores = std::move(s);
  return out;
}

std::string ppr_adjacency_key(const ActivationConfig& config) {
  std::vector<std::pair<uint32_t, double>> weights;
  for (const auto& [c, w] : config.weights) weights.emplace_back(c.value, w);
  std::sort(weights.begin(), weights.end());
  std::string key = "activation.ppr:" + std::to_string(static_cast<int>(config.direction));
  char buf[64];
  for (const auto& [c, w] : weights) {
    // The weight's bits, so two weights that print alike stay apart.
    uint64_t bits;
    std::memcpy(&bits, &w, sizeof bits);
    std::snprintf(buf, sizeof buf, "|%u=%016llx", c, static_cast<unsigned long long>(bits));
    key += buf;
  }
  return key;
}

}  // namespace tarv_activation
