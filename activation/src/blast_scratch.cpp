// The scratch arrays of a seeded run: lent from one pool so concurrent runs
// each hold their own, and left all zero after a run so the next one costs
// only what it touches.
#include "activation/src/blast_rank.h"

#include <cstddef>

#include "core/src/pool.h"

namespace tarv_activation::blast::detail {

ScratchPool& scratch_pool() {
  static ScratchPool* pool = new ScratchPool;  // outlives every run, at exit too
  return *pool;
}

namespace {

// Zeroes the first `n` nodes' entries of every array a by-term run writes
// over the whole graph (`stride` terms a node, `next` when it was written),
// in blocks over the pool. The seed scores are the seeds' alone.
void clear_nodes(SpreadScratch& x, size_t n, size_t stride, bool next) {
  constexpr size_t kClearBlock = size_t{1} << 16;
  std::vector<size_t> starts;
  for (size_t at = 0; at < n; at += kClearBlock) starts.push_back(at);
  tarv_core::pool::par_map_ordered(starts, [&](size_t lo) {
    const size_t hi = std::min(lo + kClearBlock, n);
    const auto from = static_cast<std::ptrdiff_t>(lo), to = static_cast<std::ptrdiff_t>(hi);
    std::fill(x.score.begin() + from, x.score.begin() + to, 0.0);
    if (next) std::fill(x.next.begin() + from, x.next.begin() + to, 0.0);
    for (auto* term : {&x.term, &x.term_next})
      std::fill(term->begin() + from * static_cast<std::ptrdiff_t>(stride),
                term->begin() + to * static_cast<std::ptrdiff_t>(stride), 0.0);
    std::fill(x.reached.begin() + from, x.reached.begin() + to, uint8_t{0});
    return 0;
  });
}

}  // namespace

ScratchReset::~ScratchReset() {
    if (std::uncaught_exceptions() > unwinding) {
      x.score.clear();
      return;
    }
    if (swept) {
      try {
        clear_nodes(x, listed, stride, !in_place);
        for (uint32_t k : seeds) x.seed[k] = 0.0;
      } catch (...) {
        x.score.clear();
      }
      return;
    }
    for (auto* list : {&order, &frontier})
      for (uint32_t k : *list) {
        x.score[k] = x.next[k] = x.seed[k] = 0.0;
        if (!x.from.empty()) x.from[k] = x.from_next[k] = SpreadScratch::Source{0.0, 0.0};
        for (auto* term : {&x.term, &x.term_next})
          std::fill_n(term->begin() + static_cast<std::ptrdiff_t>(k * stride), stride, 0.0);
        x.reached[k] = 0;
      }
  }

}  // namespace tarv_activation::blast::detail
