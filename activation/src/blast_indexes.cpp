// The indexes a blast ranking reads, built once per graph and kept with it:
// the whole adjacency with where each edge list starts, each node's
// out-weight in the ranking's direction, and the compact feeding lists.
#include "activation/src/blast_rank.h"

#include <bit>
#include <cstdint>

#include "activation/src/traversal.h"

namespace tarv_activation::blast::detail {

std::shared_ptr<const RankSupport> rank_support(const MergedGraph& g) {
  return g.derived().get<RankSupport>("blast:rank-support", g.shape(), [&] {
    RankSupport s;
    s.all = traversal::adjacency_of(g, algo::CategorySet::all());
    size_t i = 0;
    s.unique_nodes = true;
    for (const auto& r : g.repos)
      for (const auto& n : r.nodes) {
        if (i >= s.all->ids.size() || s.all->ids[i] != n.id) s.unique_nodes = false;
        ++i;
      }
    s.listed = i;
    size_t at = 0;
    for (const auto& r : g.repos) {
      s.starts.push_back(at);
      at += r.edges.size();
    }
    s.starts.push_back(at);
    return s;
  });
}

std::shared_ptr<const RankSupport> direct_rank_support(const MergedGraph& g,
                                                       const tarv_activation::ActivationConfig& config) {
  if (config.degree_specificity != tarv_activation::DegreeSpecificity::Off) return nullptr;
  auto support = rank_support(g);
  if (!support->unique_nodes) return nullptr;
  return support;
}

namespace {

// Calls `f(entry)` for each edge that feeds node `k` in the ranking's
// direction, in edge order: the incoming run going forward, the outgoing
// run going backward, and both runs merged by edge going both ways.
template <typename F>
void feeding(const algo::Adjacency& adj, uint32_t k, algo::Walk walk, F&& f) {
  if (walk == algo::Walk::Forward) {
    for (const auto& e : adj.in_run(k)) f(e);
  } else if (walk == algo::Walk::Backward) {
    for (const auto& e : adj.out_run(k)) f(e);
  } else {
    auto in = adj.in_run(k), out = adj.out_run(k);
    size_t i = 0, o = 0;
    while (i < in.size() || o < out.size()) {
      if (o == out.size() || (i < in.size() && in[i].edge <= out[o].edge)) f(in[i++]);
      else f(out[o++]);
    }
  }
}

}  // namespace

std::shared_ptr<const OutWeights> out_weights(const MergedGraph& g, const RankSupport& support,
                                              const tarv_activation::ActivationConfig& config, const Weights& w,
                                              size_t listed) {
  std::string key = fmt::format("blast:out-weights:{}:{}", algo::walk_name(config.direction), w.key());
  return g.derived().get<OutWeights>(key, g.shape(), [&] {
    const algo::Adjacency& adj = *support.all;
    OutWeights o;
    o.out.assign(listed, 0.0);
    // The run adds an edge's weight to its source as it reads the edges, so
    // each node's sum is taken in edge order.
    for (uint32_t k = 0; k < listed; ++k) {
      double sum = 0.0;
      auto add = [&](const algo::AdjacencyEntry& e) {
        if (e.node >= listed) return;
        double x = w.of(e.category);
        if (x > 0.0) sum += x;
      };
      if (config.direction == algo::Walk::Forward) {
        for (const auto& e : adj.out_run(k)) add(e);
      } else if (config.direction == algo::Walk::Backward) {
        for (const auto& e : adj.in_run(k)) add(e);
      } else {
        feeding(adj, k, algo::Walk::Both, add);
      }
      o.out[k] = sum;
    }
    return o;
  });
}

std::shared_ptr<const FeedingLists> feeding_lists(const MergedGraph& g, const RankSupport& support,
                                                  const tarv_activation::ActivationConfig& config, const Weights& w,
                                                  size_t listed) {
  std::string key = fmt::format("blast:feeding:{}:{}", algo::walk_name(config.direction), w.key());
  return g.derived().get<FeedingLists>(key, g.shape(), [&] {
    const algo::Adjacency& adj = *support.all;
    FeedingLists f;
    // Categories have few distinct weights; compared bit for bit, so a
    // weight is never merged with another that merely compares equal.
    auto number_of = [&](double wt) {
      for (size_t i = 0; i < f.weights.size(); ++i)
        if (std::bit_cast<uint64_t>(f.weights[i]) == std::bit_cast<uint64_t>(wt)) return static_cast<uint16_t>(i);
      f.weights.push_back(wt);
      return static_cast<uint16_t>(f.weights.size() - 1);
    };
    f.offsets.reserve(listed + 1);
    f.offsets.push_back(0);
    for (uint32_t k = 0; k < listed; ++k) {
      feeding(adj, k, config.direction, [&](const algo::AdjacencyEntry& e) {
        if (e.node >= listed) return;
        double wt = w.of(e.category);
        if (!(wt > 0.0)) return;
        f.source.push_back(e.node);
        f.weight_of.push_back(number_of(wt));
      });
      f.offsets.push_back(f.source.size());
    }
    const size_t terms = f.weights.size();
    if (terms <= kMaxTerms && uint64_t{listed} * terms <= UINT32_MAX) {
      f.term_of.resize(f.source.size());
      for (size_t j = 0; j < f.source.size(); ++j)
        f.term_of[j] = static_cast<uint32_t>(f.source[j] * terms + f.weight_of[j]);
      f.source = {};
      f.weight_of = {};
      f.by_term = true;
      f.zero_term = static_cast<uint32_t>(listed * terms);
      f.lane_starts.reserve(listed / kLanes + 2);
      f.lane_nodes.reserve(listed + kLanes);
      f.lanes.reserve(f.term_of.size() + f.term_of.size() / 4);
      f.lane_starts.push_back(0);
      auto length = [&](size_t k) { return f.offsets[k + 1] - f.offsets[k]; };
      for (size_t w = 0; w < listed; w += kWindow) {
        std::array<uint8_t, kWindow> by_length{};
        const size_t count = std::min(kWindow, listed - w);
        for (size_t i = 0; i < count; ++i) by_length[i] = static_cast<uint8_t>(i);
        std::stable_sort(by_length.begin(), by_length.begin() + static_cast<std::ptrdiff_t>(count),
                         [&](uint8_t a, uint8_t b) { return length(w + a) > length(w + b); });
        for (size_t i = 0; i < count; i += kLanes) {
          const size_t at = f.lane_starts.back();
          const size_t width = length(w + by_length[i]);
          f.lanes.resize(at + width * kLanes, f.zero_term);
          for (size_t l = 0; l < kLanes; ++l) {
            if (i + l >= count) {
              f.lane_nodes.push_back(kNoLane);
              continue;
            }
            const size_t k = w + by_length[i + l];
            f.lane_nodes.push_back(by_length[i + l]);
            for (size_t j = f.offsets[k]; j < f.offsets[k + 1]; ++j)
              f.lanes[at + (j - f.offsets[k]) * kLanes + l] = f.term_of[j];
          }
          f.lane_starts.push_back(at + width * kLanes);
        }
      }
      f.lanes.resize(f.lane_starts.back() + kLaneAhead * kLanes, f.zero_term);
    }
    return f;
  });
}

}  // namespace tarv_activation::blast::detail
