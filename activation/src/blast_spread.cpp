// Personalised PageRank from the seeds, run only over the nodes their score
// has reached and equal to the whole-graph run to the bit: the run's steps,
// its test of convergence, and its answer.
#include "activation/src/blast_rank.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <absl/container/flat_hash_set.h>

#include "core/src/pool.h"

namespace tarv_activation::blast::detail {

namespace {

// Whether the change of a step, summed in node order, is below `tolerance`,
// given its sums over consecutive blocks of `order` (one block: the sum in
// node order). Summing blocks side by side gives another rounding, but the
// terms are never negative, so any two summation orders differ by at most
// 2(n-1)u times the sum (u the unit roundoff): when the block sum is further
// than that from the tolerance it decides the same way, and only a sum that
// close is taken again in node order. `held` nodes hold score; `order`
// lists them, or is null when only their marks do (then every node is read:
// the others add |0 - 0| = +0, which leaves the sum's bits as they are).
// Without `next` (the scores were updated in place), a sum that close
// decides nothing: none.
std::optional<bool> converged_below(const std::vector<double>& parts, size_t held, const std::vector<uint32_t>* order,
                                    const std::vector<double>& score, const std::vector<double>* next_scores,
                                    double tolerance) {
  double sum = 0.0;
  for (double part : parts) sum += part;
  if (parts.size() <= 1) return sum < tolerance;
  const double u = std::numeric_limits<double>::epsilon() / 2;
  const double margin = 4.0 * static_cast<double>(held) * u * sum;
  if (std::isfinite(sum) && std::fabs(sum - tolerance) > margin) return sum < tolerance;
  if (!next_scores) return std::nullopt;
  const std::vector<double>& next = *next_scores;
  double delta = 0.0;
  if (order) {
    for (uint32_t k : *order) delta += std::fabs(score[k] - next[k]);
  } else {
    for (size_t k = 0; k < score.size(); ++k) delta += std::fabs(score[k] - next[k]);
  }
  return delta < tolerance;
}

// A run's answer: with `every_reached`, each node the score reached, in node
// order, with its score; otherwise each candidate once, in the order given,
// with its score (none below zero; zero for a node the score did not reach).
plan::Ranked ranked_of(const algo::Adjacency& adj, const SpreadScratch& x, size_t listed,
                       std::span<const NodeId> candidates, bool every_reached) {
  plan::Ranked ranked;
  if (every_reached) {
    ranked.reserve(x.order.size());
    for (uint32_t k : x.order) ranked.emplace_back(adj.ids[k], x.score[k]);
    return ranked;
  }
  ranked.reserve(candidates.size());
  absl::flat_hash_set<NodeId> seen;
  seen.reserve(candidates.size());
  for (NodeId c : candidates) {
    if (!seen.insert(c).second) continue;
    double score = 0.0;
    if (auto k = adj.index_of(c); k && *k < listed) score = x.score[*k];
    ranked.emplace_back(c, score > 0.0 ? score : 0.0);
  }
  return ranked;
}

// Personalised PageRank as the whole-graph run computes it, step by step and
// sum by sum, but only over the nodes the seeds' score has reached: after t
// steps only nodes within t hops hold any, and every other node adds exactly
// zero to every sum, so leaving them out changes no bit. Returns the
// candidates' scores as `plan::candidate_scores` gives them; none when the
// graph does not allow it (repeated node records, the degree adjustment, no
// seed among the nodes), and the caller runs the general path.
// With `every_reached`, the candidates are ignored and every node the score
// reached is listed instead, in node order, with its score.
// With `in_place` the scores are updated in place; a step whose change is
// too close to the tolerance to decide without the scores before it then
// sets `undecided` and the run returns none (run it again keeping them).
std::optional<plan::Ranked> spread_run(const MergedGraph& g, const tarv_activation::ActivationConfig& config,
                                       std::span<const NodeId> seeds, std::span<const NodeId> candidates,
                                       bool every_reached, bool in_place, bool& undecided) {
  auto support = direct_rank_support(g, config);
  if (!support) return std::nullopt;
  const algo::Adjacency& adj = *support->all;
  const size_t listed = support->listed;
  if (listed == 0 || listed > adj.ids.size()) return std::nullopt;
  std::vector<uint32_t> first;
  size_t count = 0;
  for (NodeId s : seeds)
    if (auto i = adj.index_of(s); i && *i < listed) {
      ++count;
      first.push_back(*i);
    }
  if (count == 0) return std::nullopt;
  Weights w(config);
  auto out_w = out_weights(g, *support, config, w, listed);
  const std::vector<double>& outw = out_w->out;
  auto feed_lists = feeding_lists(g, *support, config, w, listed);
  const FeedingLists& feed = *feed_lists;
  const size_t terms = feed.weights.size();
  const bool by_term = feed.by_term;

  struct Lent {
    std::unique_ptr<SpreadScratch> s = scratch_pool().take();
    ~Lent() { scratch_pool().give(std::move(s)); }
  } lent;
  SpreadScratch& x = *lent.s;
  using S = SpreadScratch;
  x.fit(listed);
  if (by_term) x.fit_terms(listed, terms);
  else x.fit_sources(listed);
  // The reached nodes, ascending: the whole run sums in node order.
  std::vector<uint32_t>& order = x.order;
  // Reached last, not spread yet; then, ascending, the nodes to spread from.
  std::vector<uint32_t>& frontier = x.frontier;
  std::vector<uint32_t>& spreading = x.spreading;
  order.clear();
  frontier.clear();
  spreading.clear();
  ScratchReset reset{x, order, frontier, first, by_term ? terms : 0, listed, in_place};

  for (uint32_t k : first) reach(x, k);
  const double seed_score = 1.0 / static_cast<double>(count);
  for (uint32_t k : frontier) {
    x.seed[k] = x.score[k] = seed_score;
    x.reached[k] |= S::kSeed;
    give(feed, outw, k, seed_score, x.term, x.from);
  }
  // Whether the pool marked this step's nodes without listing them (see
  // `settle`).
  bool marked = false;
  constexpr size_t kPrefetchFrom = size_t{1} << 16;  // reached nodes
  // Scattered reached nodes (see `order_block`) are loaded ahead from this
  // many, on a graph whose node arrays outgrow the caches.
  constexpr size_t kScatteredFrom = 2048;
  constexpr size_t kScatteredGraph = size_t{1} << 18;  // listed nodes
  // A step over the reached nodes alone sums each one from all over the
  // graph, and walks and lists the nodes reached last step: per node, about
  // `kReachedCost` and `kNewCost` times what summing one node's lanes
  // costs. The run sweeps once that is more than summing every node's lanes;
  // a reached set that stops growing short of an eighth of the graph is
  // left unswept.
  constexpr size_t kReachedCost = 8;
  constexpr size_t kNewCost = 32;
  const Flow flow{adj, config.direction, w, feed, listed};
  settle(x, listed, marked);
  spreading.swap(frontier);
  const double d = std::min(std::max(config.damping, 0.01), 0.99);
  // Each node's next score reads only the scores of the step before, so the
  // nodes are shared out in blocks over the pool with the same result to
  // the bit; `body(lo, hi)` returns its block's part of a sum, and the parts
  // come back in block order.
  auto in_blocks = [&](auto&& body) {
    if (order.size() <= kBlock) return std::vector<double>{body(size_t{0}, order.size())};
    std::vector<size_t> starts;
    for (size_t at = 0; at < order.size(); at += kBlock) starts.push_back(at);
    return tarv_core::pool::par_map_ordered(starts, [&](size_t at) { return body(at, std::min(at + kBlock, order.size())); });
  };
  // The reached nodes without out-weight, ascending: their scores are the
  // dangling mass, summed in node order. Listed again only when the reached
  // set grows, which stops once the score has reached all it can.
  std::vector<uint32_t> sinks;
  size_t sinks_of = SIZE_MAX;  // the size of `order` the list was taken for
  // Once the lanes sum every node, the sums can mark the reached set
  // themselves (`swept`): a node that is not reached yet sums to +0 unless
  // a feeder holds score, so a node whose sum is not zero is the one the
  // walk would reach this step. A node the walk reaches with a sum of zero
  // (a term that underflows) would only be finished to zeros, so leaving it
  // out changes no bit. The walk over the new nodes' lists (`expand`) and
  // the listing in node order (`settle`) then stop; the marks and `held`
  // count the reached nodes, and the sinks are kept as the marks grow. With
  // finite weights every score stays finite, so a node that is not a seed
  // and not reached keeps its zeros, as in the walk. Not when every reached
  // node is listed: that list is the walk's. Once swept, a node not reached
  // that sums to +0 is finished with the rest: it gets +0 scores and terms,
  // which it holds already, and adds +0 to the change, which leaves its bits
  // as they were; so only the marks tell it apart, with no branch on them.
  const bool can_sweep =
      by_term && !every_reached &&
      std::all_of(feed.weights.begin(), feed.weights.end(), [](double wt) { return std::isfinite(wt); });
  bool swept = false;
  size_t held = 0;  // nodes reached, once swept
  for (uint64_t t = 1; config.max_iterations > 0; ++t) {
    if (!swept && sinks_of != order.size()) {
      sinks.clear();
      for (uint32_t k : order)
        if (outw[k] == 0.0) sinks.push_back(k);
      sinks_of = order.size();
    }
    double dangling = 0.0;
    for (uint32_t k : sinks) dangling += x.score[k];
    if (!swept && can_sweep && order.size() * kReachedCost + spreading.size() * kNewCost > listed) {
      swept = reset.swept = true;
      held = order.size();
    }
    if (!swept) {
      // Score reaches one more hop this step.
      expand(x, flow, spreading, marked);
      settle(x, listed, marked);
      spreading.swap(frontier);
      frontier.clear();
    }
    const size_t reached_now = swept ? held : order.size();
    // Once every node is reached, the i-th reached node is node i.
    const uint32_t* at = order.size() == listed ? nullptr : order.data();
    // A node that is not a seed adds `seed * dangling` = +0 to its sum, and
    // its next score is `in * d` to the bit, unless the dangling mass is not
    // finite (a zero times it is not zero).
    const bool plain_non_seeds = std::isfinite(dangling);
    const bool ahead = reached_now > kPrefetchFrom;
    double* const next_of = in_place ? x.score.data() : x.next.data();
    // A quarter of the nodes or more reached, or swept: every group of lanes
    // is summed, in blocks of node numbers; a node not reached sums to +0
    // and keeps its zeros.
    const bool by_lanes = swept || (by_term && order.size() * 4 > listed);
    // Reached nodes scattered over the graph read lists, terms and entries
    // far apart: a few nodes on, their loads start in stages (see
    // `sum_in_order`).
    const bool scattered = at && by_term && reached_now > kScatteredFrom && listed > kScatteredGraph;
    const StepInputs step{feed,  outw,    terms,   listed,   reached_now, d,  dangling, plain_non_seeds,
                          swept, ahead,   next_of, by_term,  in_place,    at, scattered};
    std::vector<double> parts;
    if (!by_lanes) {
      parts = in_blocks([&](size_t lo, size_t hi) { return sum_in_order(x, step, lo, hi); });
    } else {
      std::vector<LaneBlock> blocks;
      if (listed <= kBlock) {
        blocks.push_back(sum_lanes(x, step, 0, listed));
      } else {
        std::vector<size_t> starts;
        for (size_t lo = 0; lo < listed; lo += kBlock) starts.push_back(lo);
        blocks = tarv_core::pool::par_map_ordered(
            starts, [&](size_t lo) { return sum_lanes(x, step, lo, std::min(lo + kBlock, listed)); });
      }
      parts.reserve(blocks.size());
      std::vector<uint32_t> new_sinks;
      for (const auto& b : blocks) {
        parts.push_back(b.part);
        held += b.reached;
        new_sinks.insert(new_sinks.end(), b.sinks.begin(), b.sinks.end());
      }
      // The blocks come in node order: the new sinks are ascending too.
      if (!new_sinks.empty()) {
        std::vector<uint32_t> both;
        both.reserve(sinks.size() + new_sinks.size());
        std::merge(sinks.begin(), sinks.end(), new_sinks.begin(), new_sinks.end(), std::back_inserter(both));
        sinks.swap(both);
      }
    }
    std::optional<bool> converged = converged_below(parts, swept ? held : order.size(), swept ? nullptr : &order,
                                                    x.score, in_place ? nullptr : &x.next, config.tolerance);
    if (!converged) {
      undecided = true;
      return std::nullopt;
    }
    if (!in_place) x.score.swap(x.next);
    x.term.swap(x.term_next);
    x.from.swap(x.from_next);
    if (*converged || t == config.max_iterations) break;
  }

  return ranked_of(adj, x, listed, candidates, every_reached);
}

}  // namespace

std::optional<plan::Ranked> spread(const MergedGraph& g, const tarv_activation::ActivationConfig& config,
                                   std::span<const NodeId> seeds, std::span<const NodeId> candidates,
                                   bool every_reached) {
  bool undecided = false;
  auto ranked = spread_run(g, config, seeds, candidates, every_reached, true, undecided);
  if (!undecided) return ranked;
  return spread_run(g, config, seeds, candidates, every_reached, false, undecided);
}

}  // namespace tarv_activation::blast::detail
