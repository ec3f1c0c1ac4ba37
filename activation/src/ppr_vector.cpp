#include "activation/src/ppr_vector.h"

#include <algorithm>
#include <cmath>

namespace tarv_activation::detail {

PprRun::PprRun(std::span<const tarv_core::NodeId> nodes, const ActivationConfig& config)
    : config_(config), n_(nodes.size()), out_weight_(nodes.size(), 0.0) {
  index_.reserve(nodes.size());
  // A node listed twice keeps its last position.
  for (size_t i = 0; i < nodes.size(); ++i) index_[nodes[i]] = static_cast<uint32_t>(i);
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
  auto s = index_.find(e.from);
  auto t = index_.find(e.to);
  if (s == index_.end() || t == index_.end()) return;
  uint32_t src = s->second, dst = t->second;
  auto push = [&](uint32_t target, uint32_t source) {
    in_target_.push_back(target);
    in_source_.push_back(source);
    in_weight_.push_back(w);
  };
  switch (config_.direction) {
    case algo::Walk::Forward:
      push(dst, src);
      out_weight_[src] += w;
      break;
    case algo::Walk::Backward:
      push(src, dst);
      out_weight_[dst] += w;
      break;
    case algo::Walk::Both:
      push(dst, src);
      push(src, dst);
      out_weight_[src] += w;
      out_weight_[dst] += w;
      break;
  }
}

PprScores PprRun::run(std::span<const tarv_core::NodeId> seeds) {
  PprScores out;
  std::vector<double> p(n_, 0.0);
  size_t count = 0;
  for (tarv_core::NodeId s : seeds) count += index_.contains(s);
  if (count == 0) return out;
  // Set, not added: a repeated seed still holds 1/count.
  for (tarv_core::NodeId s : seeds)
    if (auto it = index_.find(s); it != index_.end()) p[it->second] = 1.0 / static_cast<double>(count);
  double d = std::min(std::max(config_.damping, 0.01), 0.99);

  // In-lists grouped per target, stream order kept within a target.
  std::vector<uint32_t> offsets(n_ + 1, 0);
  for (uint32_t t : in_target_) ++offsets[t + 1];
  for (size_t i = 0; i < n_; ++i) offsets[i + 1] += offsets[i];
  std::vector<uint32_t> src(in_target_.size());
  std::vector<double> wt(in_target_.size());
  {
    std::vector<uint32_t> next(offsets.begin(), offsets.end() - 1);
    for (size_t e = 0; e < in_target_.size(); ++e) {
      uint32_t slot = next[in_target_[e]]++;
      src[slot] = in_source_[e];
      wt[slot] = in_weight_[e];
    }
    in_target_ = {};
    in_source_ = {};
    in_weight_ = {};
  }

  std::vector<double> s = p;
  if (config_.max_iterations == 0) {
    out.scores = std::move(s);
    return out;
  }
  std::vector<double> next(n_, 0.0);
  // Each source's score beside its out-weight, so an in-list term reads one
  // place; the arithmetic is unchanged.
  struct Source {
    double score;
    double out;
  };
  std::vector<Source> from(n_);
  for (uint64_t t = 1;; ++t) {
    double dangling = 0.0;
    for (size_t j = 0; j < n_; ++j) {
      if (out_weight_[j] == 0.0) dangling += s[j];
      from[j] = Source{s[j], out_weight_[j]};
    }
    for (size_t k = 0; k < n_; ++k) {
      double in = 0.0;
      for (uint32_t e = offsets[k]; e < offsets[k + 1]; ++e) {
        const Source& f = from[src[e]];
        if (f.out > 0.0) in += wt[e] * f.score / f.out;
      }
      next[k] = (in + p[k] * dangling) * d + (1.0 - d) * p[k];
    }
    double delta = 0.0;
    for (size_t j = 0; j < n_; ++j) delta += std::fabs(s[j] - next[j]);
    s.swap(next);
    if (delta < config_.tolerance) {
      out.iterations = t;
      break;
    }
    if (t == config_.max_iterations) {
      out.iterations = t;
      break;
    }
  }
  out.scores = std::move(s);
  return out;
}

}  // namespace tarv_activation::detail
