// How the reached set of a seeded run grows: each step marks the nodes the
// score of the last step's new nodes flows to, then lists them in node order
// beside the nodes reached before.
#include "activation/src/blast_rank.h"

#include <atomic>
#include <type_traits>

#include "core/src/pool.h"

namespace tarv_activation::blast::detail {

namespace {

// The edges a node's score flows along: the reverse of `feeding`.
template <typename F>
void fed_by(const algo::Adjacency& adj, uint32_t u, algo::Walk walk, F&& f) {
  if (walk != algo::Walk::Backward)
    for (const auto& e : adj.out_run(u)) f(e);
  if (walk != algo::Walk::Forward)
    for (const auto& e : adj.in_run(u)) f(e);
}

// Calls `f(v)` for each node v the score of `u` flows to. Going both ways
// those are the ends of `u`'s own feeding edges (an edge feeds both its
// ends), read from the compact feeding lists instead of the adjacency.
template <typename F>
void flows_from(const Flow& flow, uint32_t u, F&& f) {
  const algo::Adjacency& adj = flow.adj;
  const Weights& w = flow.w;
  const FeedingLists& feed = flow.feed;
  const size_t listed = flow.listed;
  const bool by_term = feed.by_term;
  const size_t terms = feed.weights.size();
  if (flow.direction != algo::Walk::Both) {
    fed_by(adj, u, flow.direction, [&](const algo::AdjacencyEntry& e) {
      if (e.node < listed && w.of(e.category) > 0.0) f(e.node);
    });
  } else if (!by_term) {
    for (size_t j = feed.offsets[u]; j < feed.offsets[u + 1]; ++j) f(feed.source[j]);
  } else {
    // The source of a term number; constant divisors spare a division.
    auto each = [&](auto per) {
      for (size_t j = feed.offsets[u]; j < feed.offsets[u + 1]; ++j) f(feed.term_of[j] / per);
    };
    switch (terms) {
      case 1: each(std::integral_constant<uint32_t, 1>{}); break;
      case 2: each(std::integral_constant<uint32_t, 2>{}); break;
      case 3: each(std::integral_constant<uint32_t, 3>{}); break;
      default: each(static_cast<uint32_t>(terms)); break;
    }
  }
}

}  // namespace

void settle(SpreadScratch& x, size_t listed, bool& marked) {
  using S = SpreadScratch;
  constexpr size_t kScanBlock = size_t{1} << 16;
  std::vector<uint32_t>& order = x.order;
  std::vector<uint32_t>& frontier = x.frontier;
  if (marked || frontier.size() * 32 > listed) {
    marked = false;
    // Read in blocks over the pool: each block counts its reached and new
    // nodes, then lists them at its place in the two lists (within their
    // capacity, so nothing is allocated).
    std::vector<size_t> starts;
    for (size_t at = 0; at < listed; at += kScanBlock) starts.push_back(at);
    auto counts = tarv_core::pool::par_map_ordered(starts, [&](size_t at) {
      std::pair<size_t, size_t> c{0, 0};
      for (size_t k = at; k < std::min(at + kScanBlock, listed); ++k) {
        c.first += x.reached[k] != 0;
        c.second += (x.reached[k] & S::kNew) != 0;
      }
      return c;
    });
    std::pair<size_t, size_t> total{0, 0};
    for (auto& c : counts) {
      std::pair<size_t, size_t> place = total;
      total.first += c.first;
      total.second += c.second;
      c = place;
    }
    order.resize(total.first);
    frontier.resize(total.second);
    tarv_core::pool::par_map_ordered(starts, [&](size_t at) {
      auto [o, f] = counts[at / kScanBlock];
      for (size_t k = at; k < std::min(at + kScanBlock, listed); ++k) {
        uint8_t mark = x.reached[k];
        if (!mark) continue;
        order[o++] = static_cast<uint32_t>(k);
        if (mark & S::kNew) {
          frontier[f++] = static_cast<uint32_t>(k);
          x.reached[k] = mark & ~S::kNew;
        }
      }
      return 0;
    });
  } else {
    std::sort(frontier.begin(), frontier.end());
    for (uint32_t k : frontier) x.reached[k] &= ~S::kNew;
    if (frontier.empty()) return;
    x.merged.clear();
    std::merge(order.begin(), order.end(), frontier.begin(), frontier.end(), std::back_inserter(x.merged));
    order.swap(x.merged);
  }
}

void expand(SpreadScratch& x, const Flow& flow, const std::vector<uint32_t>& from, bool& marked) {
  using S = SpreadScratch;
  const size_t listed = flow.listed;
  const std::vector<uint32_t>& order = x.order;
  std::vector<uint32_t>& frontier = x.frontier;
  // Every listed node holds score already: nothing is left to mark.
  if (order.size() == listed) return;
  if (from.size() <= kBlock) {
    for (uint32_t u : from) flows_from(flow, u, [&](uint32_t v) { reach(x, v); });
    return;
  }
  std::vector<size_t> starts;
  for (size_t at = 0; at < from.size(); at += kBlock) starts.push_back(at);
  // Once the score holds a good part of the graph, the blocks only mark
  // and `settle` reads the marks; before, reading every mark would cost
  // more than the step, so each node is claimed by the one block that
  // marks it first and listed by it.
  if (order.size() * 16 > listed) {
    marked = true;
    tarv_core::pool::par_map_ordered(starts, [&](size_t at) {
      for (size_t i = at; i < std::min(at + kBlock, from.size()); ++i)
        flows_from(flow, from[i], [&](uint32_t v) {
          // Most ends are marked already: a plain read spares the store.
          std::atomic_ref<uint8_t> mark(x.reached[v]);
          if (mark.load(std::memory_order_relaxed) == 0) mark.store(S::kReached | S::kNew, std::memory_order_relaxed);
        });
      return 0;
    });
    return;
  }
  auto claimed = tarv_core::pool::par_map_ordered(starts, [&](size_t at) {
    std::vector<uint32_t> mine;
    for (size_t i = at; i < std::min(at + kBlock, from.size()); ++i)
      flows_from(flow, from[i], [&](uint32_t v) {
        std::atomic_ref<uint8_t> mark(x.reached[v]);
        if (mark.load(std::memory_order_relaxed) == 0 &&
            mark.exchange(S::kReached | S::kNew, std::memory_order_relaxed) == 0)
          mine.push_back(v);
      });
    return mine;
  });
  for (const auto& mine : claimed) frontier.insert(frontier.end(), mine.begin(), mine.end());
}

}  // namespace tarv_activation::blast::detail
