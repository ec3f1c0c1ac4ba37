// One step of a seeded run: each reached node's new score summed from the
// terms its feeders gave the step before, either every group of lanes at
// once or the reached nodes one at a time, and the terms it gives the next.
#include "activation/src/blast_rank.h"

#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarv_activation::blast::detail {

namespace {

// A full step writes every node's terms and reads them only in the next
// step, scattered: written past the caches, they spare reading each line
// before writing it. `t` is 16-byte aligned.
template <typename Pair>
inline void store_past_caches(double* t, Pair q) {
#if defined(__SSE2__)
  _mm_stream_pd(t, q);
#else
  std::memcpy(t, &q, sizeof q);
#endif
}

// Orders the stores above before the step's results are read on another thread.
inline void stores_done() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

// Node k's next score from the sum `in` of its feeding terms; its change
// is added to `part`.
inline void finish(SpreadScratch& x, const StepInputs& step, uint32_t k, double in, double& part) {
  using S = SpreadScratch;
  const double d = step.d;
  const double dangling = step.dangling;
  double next;
  if (step.plain_non_seeds && !(x.reached[k] & S::kSeed)) {
    next = in * d;
  } else {
    const double seed = x.seed[k];
    next = (in + seed * dangling) * d + (1.0 - d) * seed;
  }
  part += std::fabs(x.score[k] - next);
  step.next_of[k] = next;
  give(step.feed, step.outw, k, next, x.term_next, x.from_next);
}

}  // namespace

LaneBlock sum_lanes(SpreadScratch& x, const StepInputs& step, size_t lo, size_t hi) {
  using S = SpreadScratch;
  using Pair = double __attribute__((vector_size(16)));
  const FeedingLists& feed = step.feed;
  const std::vector<double>& outw = step.outw;
  const size_t terms = step.terms;
  const size_t listed = step.listed;
  const size_t reached_now = step.reached_now;
  const double d = step.d;
  const double dangling = step.dangling;
  const bool plain_non_seeds = step.plain_non_seeds;
  const bool swept = step.swept;
  const bool ahead = step.ahead;
  double* const next_of = step.next_of;
  LaneBlock out;
  double& part = out.part;
  const double* const term = x.term.data();
  const uint32_t* lanes = feed.lanes.data();
  const bool every = reached_now == listed;
  // What a node's finish reads and writes, held in locals: the marks are
  // bytes, and a byte store could otherwise change any vector's pointers.
  const double* const score_of = x.score.data();
  double* const store = next_of;
  const double* const seed_of = x.seed.data();
  const double* const out_of = outw.data();
  double* const term_next = x.term_next.data();
  uint8_t* const marks = x.reached.data();
  const double* const weights = feed.weights.data();
  const bool two = terms == 2;
  const Pair pair = two ? Pair{weights[0], weights[1]} : Pair{0.0, 0.0};
  // A node not reached yet is finished with the rest (see `can_sweep`).
  const bool open = swept && plain_non_seeds;
  static_assert(kLanes == 4, "the lanes are summed four at a time");
  static_assert(kWindow % kLanes == 0 && kWindow <= kNoLane, "a window is whole groups");
  for (size_t w = lo; w < hi; w += kWindow) {
    // Every node of the window is in one group: each sum is written.
    std::array<double, kWindow> sums;
    const size_t groups = (std::min(kWindow, hi - w) + kLanes - 1) / kLanes;
    for (size_t g = w / kLanes; g < w / kLanes + groups; ++g) {
      const uint32_t* e = lanes + feed.lane_starts[g];
      const uint32_t* end = lanes + feed.lane_starts[g + 1];
      double in0 = 0.0, in1 = 0.0, in2 = 0.0, in3 = 0.0;
      if (ahead) {
        for (; e != end; e += kLanes) {
          const uint32_t* p = e + kLaneAhead * kLanes;
          __builtin_prefetch(term + p[0]);
          __builtin_prefetch(term + p[1]);
          __builtin_prefetch(term + p[2]);
          __builtin_prefetch(term + p[3]);
          in0 += term[e[0]];
          in1 += term[e[1]];
          in2 += term[e[2]];
          in3 += term[e[3]];
        }
      } else {
        for (; e != end; e += kLanes) {
          in0 += term[e[0]];
          in1 += term[e[1]];
          in2 += term[e[2]];
          in3 += term[e[3]];
        }
      }
      const uint8_t* place = &feed.lane_nodes[g * kLanes];
      const double in[kLanes] = {in0, in1, in2, in3};
      for (size_t l = 0; l < kLanes; ++l)
        if (place[l] != kNoLane) sums[place[l]] = in[l];
    }
    for (size_t k = w; k < std::min(w + kWindow, hi); ++k) {
      const double in = sums[k - w];
      const uint8_t mark = marks[k];
      if (!every && !mark) {
        if (open) {
          const bool fresh = in != 0.0;
          marks[k] = fresh ? S::kReached : uint8_t{0};
          out.reached += fresh;
          if (fresh && out_of[k] == 0.0) out.sinks.push_back(static_cast<uint32_t>(k));
        } else {
          if (!swept || in == 0.0) continue;
          marks[k] = S::kReached;
          ++out.reached;
          if (out_of[k] == 0.0) out.sinks.push_back(static_cast<uint32_t>(k));
        }
      }
      // As `finish` and `give`; a node just reached is no seed.
      double next;
      if (plain_non_seeds && !(mark & S::kSeed)) {
        next = in * d;
      } else {
        const double seed = seed_of[k];
        next = (in + seed * dangling) * d + (1.0 - d) * seed;
      }
      // Read before the store: they are one array when in place.
      part += std::fabs(score_of[k] - next);
      store[k] = next;
      const double o = out_of[k];
      if (!(o > 0.0)) continue;
      double* t = term_next + k * terms;
      if (two) {
        const Pair q = pair * next / o;
        store_past_caches(t, q);
      } else {
        for (size_t v = 0; v < terms; ++v) t[v] = weights[v] * next / o;
      }
    }
  }
  stores_done();
  return out;
}

double sum_in_order(SpreadScratch& x, const StepInputs& step, size_t lo, size_t hi) {
  constexpr size_t kAhead = 48;  // feeding entries
  constexpr size_t kStage = 6;   // nodes between two loading stages
  const FeedingLists& feed = step.feed;
  const std::vector<double>& outw = step.outw;
  const size_t terms = step.terms;
  const bool by_term = step.by_term;
  const bool in_place = step.in_place;
  const bool ahead = step.ahead;
  const bool scattered = step.scattered;
  const uint32_t* const at = step.at;
  double part = 0.0;
  for (size_t i = lo; i < hi; ++i) {
    uint32_t k = at ? at[i] : static_cast<uint32_t>(i);
    if (scattered) {
      if (i + 3 * kStage < hi) __builtin_prefetch(&feed.offsets[at[i + 3 * kStage]]);
      if (i + 2 * kStage < hi) __builtin_prefetch(feed.term_of.data() + feed.offsets[at[i + 2 * kStage]]);
      if (i + kStage < hi) {
        const uint32_t n = at[i + kStage];
        for (size_t j = feed.offsets[n]; j < feed.offsets[n + 1]; ++j) __builtin_prefetch(&x.term[feed.term_of[j]]);
        if (in_place) {
          __builtin_prefetch(&x.score[n], 1);
        } else {
          __builtin_prefetch(&x.score[n]);
          __builtin_prefetch(&x.next[n], 1);
        }
        __builtin_prefetch(&outw[n]);
        __builtin_prefetch(&x.term_next[n * terms], 1);
        __builtin_prefetch(&x.reached[n]);
      }
    }
    double in = 0.0;
    // A node not reached yet reads zeros: it adds nothing.
    if (by_term) {
      // Adding a zero term leaves the sum's bits as skipping it does:
      // the sum starts at +0 and every term is +0 or positive.
      const size_t lo_j = feed.offsets[k], hi_j = feed.offsets[k + 1];
      // On a large graph the terms a few nodes on are scattered beyond
      // the caches: start loading them now, while this node sums.
      if (ahead && !scattered)
        for (size_t j = lo_j + kAhead; j < hi_j + kAhead && j < feed.term_of.size(); ++j)
          __builtin_prefetch(&x.term[feed.term_of[j]]);
      for (size_t j = lo_j; j < hi_j; ++j) in += x.term[feed.term_of[j]];
    } else {
      for (size_t j = feed.offsets[k]; j < feed.offsets[k + 1]; ++j) {
        const SpreadScratch::Source& f = x.from[feed.source[j]];
        if (f.out > 0.0) in += feed.weight(j) * f.score / f.out;
      }
    }
    finish(x, step, k, in, part);
  }
  return part;
}

}  // namespace tarv_activation::blast::detail
