#pragma once
// The pieces of the blast ranking that its files share: the indexes built
// once per graph, the neighbourhood a ranking can touch, the scratch arrays a
// run borrows, and what one step of a seeded run reads and returns. The
// ranking itself is in blast_spread.cpp; blast_radius.cpp holds the entry
// points.
#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "activation/src/algo/adjacency.h"
#include "activation/src/blast_radius.h"

namespace tarv_activation::blast::detail {

using merged::MergedGraph;
using tarv_core::Edge;
using tarv_core::NodeId;

// What the neighbourhood ranking needs of a graph, built once per graph: the
// adjacency over every edge (its entry numbers are positions in the edge
// scan), whether the node records hold each id once (then adjacency number
// i is node record i), and where each edge list starts in the scan.
struct RankSupport {
  std::shared_ptr<const algo::Adjacency> all;
  bool unique_nodes = false;
  size_t listed = 0;           // node records over every repository graph
  std::vector<size_t> starts;  // per repository graph, then the cross edges

  const Edge& edge(const MergedGraph& g, size_t k) const {
    size_t list = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), k) - starts.begin()) - 1;
    const std::vector<Edge>& edges = list < g.repos.size() ? g.repos[list].edges : g.cross_edges;
    return edges[k - starts[list]];
  }
};

std::shared_ptr<const RankSupport> rank_support(const MergedGraph& g);
// The support when a ranking under `config` can run on the adjacency's
// numbers as node records (no degree specificity, each id held once);
// null otherwise.
std::shared_ptr<const RankSupport> direct_rank_support(const MergedGraph& g,
                                                       const tarv_activation::ActivationConfig& config);

// The nodes and edges a ranking from some seeds can touch.
struct Neighbourhood {
  const MergedGraph* graph;
  std::vector<NodeId> nodes;
  std::vector<const Edge*> edge_list;

  // The edge list seen through its pointers, as a range of edges.
  struct EdgeIter {
    using value_type = Edge;
    using difference_type = std::ptrdiff_t;
    using iterator_concept = std::forward_iterator_tag;
    const Edge* const* p = nullptr;
    const Edge& operator*() const { return **p; }
    EdgeIter& operator++() {
      ++p;
      return *this;
    }
    EdgeIter operator++(int) {
      EdgeIter t = *this;
      ++p;
      return t;
    }
    bool operator==(const EdgeIter&) const = default;
  };
  struct EdgeRange {
    const Edge* const* first;
    const Edge* const* last;
    EdgeIter begin() const { return {first}; }
    EdgeIter end() const { return {last}; }
  };

  std::vector<NodeId> node_ids() const { return nodes; }
  EdgeRange edges() const { return {edge_list.data(), edge_list.data() + edge_list.size()}; }
};

// The neighbourhood of the seeds, or none when the whole-graph run must be
// used (repeated node records, a degree adjustment that counts every edge,
// no seed among the nodes) or is cheaper (more than half the nodes).
std::optional<Neighbourhood> neighbourhood(const MergedGraph& g, const tarv_activation::ActivationConfig& config,
                                           std::span<const NodeId> seeds);

// Each listed node's out-weight in the ranking's direction: what the
// whole-graph run sums per source over the edges it keeps, in edge order.
struct OutWeights {
  std::vector<double> out;
};

// The category weights of a ranking: absent categories weigh 1, and a weight
// that is not positive (NaN included) drops the edge. Small ids are tabled.
class Weights {
 public:
  explicit Weights(const tarv_activation::ActivationConfig& config) : config_(config) {
    for (uint32_t c = 0; c < small_.size(); ++c) small_[c] = lookup(c);
  }
  // The edge's weight, or 0 when the run leaves it out.
  double of(tarv_core::EdgeCategoryId c) const { return c.value < small_.size() ? small_[c.value] : lookup(c); }
  // Distinguishes two configurations whose weights differ.
  std::string key() const {
    std::vector<std::pair<uint32_t, double>> list;
    for (const auto& [c, w] : config_.weights) list.emplace_back(c.value, w);
    std::sort(list.begin(), list.end());
    std::string out;
    for (const auto& [c, w] : list) out += fmt::format("{}={:a};", c, w);
    return out;
  }

 private:
  double lookup(tarv_core::EdgeCategoryId c) const {
    auto it = config_.weights.find(c);
    if (it == config_.weights.end()) return 1.0;
    return it->second > 0.0 ? it->second : 0.0;
  }
  const tarv_activation::ActivationConfig& config_;
  std::array<double, 64> small_{};
};

std::shared_ptr<const OutWeights> out_weights(const MergedGraph& g, const RankSupport& support,
                                              const tarv_activation::ActivationConfig& config, const Weights& w,
                                              size_t listed);

// The most distinct weights whose terms a step computes per source (see
// `SpreadScratch`).
constexpr size_t kMaxTerms = 4;

// Each listed node's feeding edges in the ranking's direction, as `feeding`
// yields them, with the edges the run leaves out (ends beyond the node list,
// weights that are not positive) dropped and the weight looked up: the inner
// loop of a step then reads flat arrays. A step reads every entry, so the
// weight is kept as a number into the few distinct weights: six bytes an
// entry instead of twelve, and the same double read. With at most
// `kMaxTerms` weights an entry is the one number of its source's term for
// its weight (`source * weights.size() + weight number`): four bytes.
//
// With terms, the lists are also kept side by side (`lanes`): the nodes in
// windows of `kWindow` consecutive numbers, a window's nodes by falling
// list length in groups of `kLanes`, each group's lists padded to its
// longest with the number of a term that is always zero (`zero_term`), and
// entry i of every list of a group stored together. A step then sums a
// group's nodes at once, one independent sum per node, with one loop exit
// per group instead of one per node, and finishes the window's nodes in
// node order. The sums start at +0 and every term is +0 or positive, so a
// padding term leaves a sum's bits as they were.
constexpr size_t kLanes = 4;
constexpr size_t kWindow = 32;
constexpr uint8_t kNoLane = 0xff;  // a group's place that holds no node
// Padding after the last group, so reading ahead of a step never leaves the lanes.
constexpr size_t kLaneAhead = 48;  // steps of a group

struct FeedingLists {
  std::vector<size_t> offsets;  // node k's entries are [offsets[k], offsets[k + 1])
  std::vector<uint32_t> source;
  std::vector<uint16_t> weight_of;
  std::vector<uint32_t> term_of;  // in place of the two above when `by_term`
  std::vector<double> weights;    // the distinct weights, by first use
  bool by_term = false;
  // When `by_term`: group g's steps are lanes[lane_starts[g], lane_starts[g + 1]),
  // `kLanes` entries a step, and its nodes are lane_nodes[g * kLanes + l]
  // within their window (or `kNoLane`). Window w's groups start at group
  // w * kWindow / kLanes.
  std::vector<size_t> lane_starts;
  std::vector<uint8_t> lane_nodes;
  std::vector<uint32_t> lanes;
  uint32_t zero_term = 0;  // listed nodes * terms: one past every node's terms

  double weight(size_t j) const { return weights[weight_of[j]]; }
};

std::shared_ptr<const FeedingLists> feeding_lists(const MergedGraph& g, const RankSupport& support,
                                                  const tarv_activation::ActivationConfig& config, const Weights& w,
                                                  size_t listed);

// Arrays over the node numbers of the last graph a run used them for, lent
// to one run at a time (`ScratchPool`). Outside a run every entry is zero,
// so a run costs what it touches.
//
// A feeding edge adds `weight * score / out` of its source, and that term
// depends only on the source and the weight: with few distinct weights each
// source's terms are computed once a step (`term`, one per distinct weight)
// and a step's sums read them, one division per source and weight instead
// of one per edge, and the same quotient to the bit. More distinct weights
// read the source's score and out-weight (`from`) and divide per edge.
// Either is kept twice: a step reads the one of the scores before it and
// writes the other as it computes each new score, so no step reads its
// scores twice. A node's score itself is read only by its own update, so
// `score` is updated in place; `next` is written only by a run that keeps
// each step's scores beside the ones before (see `converged_below`).
struct SpreadScratch {
  struct Source {
    double score;
    double out;
  };
  // Bits of `reached`.
  static constexpr uint8_t kReached = 1;
  static constexpr uint8_t kNew = 2;   // reached this step, not spread from yet
  static constexpr uint8_t kSeed = 4;
  std::vector<double> score, next, seed;
  std::vector<Source> from, from_next;
  std::vector<double> term, term_next;
  std::vector<uint8_t> reached;
  // Node lists of a run, kept for their capacity: a run of a large graph
  // then neither allocates nor faults in fresh pages as its lists grow, and
  // `settle` cannot fail half way.
  std::vector<uint32_t> order, frontier, spreading, merged;

  // `terms` per node: sized for the most distinct weights a run of this
  // graph has used, so a graph of few weights pays for few.
  // One more, never written: the zero term the padded lists read.
  // Each of these may run out of memory part way; what it leaves is then
  // sized anew by the next run, never taken as fit.
  void fit_terms(size_t n, size_t terms) {
    if (term.size() >= n * terms + 1 && term_next.size() >= n * terms + 1) return;
    term.assign(n * terms + 1, 0.0);
    term_next.assign(n * terms + 1, 0.0);
  }

  void fit_sources(size_t n) {
    if (from.size() == n && from_next.size() == n) return;
    from.assign(n, Source{0.0, 0.0});
    from_next.assign(n, Source{0.0, 0.0});
  }

  // `score` marks the arrays fit for `n` nodes, so it is sized last.
  void fit(size_t n) {
    if (score.size() == n) return;
    score.clear();
    next.assign(n, 0.0);
    seed.assign(n, 0.0);
    from.clear();
    from_next.clear();
    term.clear();
    term_next.clear();
    reached.assign(n, 0);
    for (auto* list : {&order, &frontier, &spreading, &merged}) {
      *list = {};
      list->reserve(n);
    }
    score.assign(n, 0.0);
  }
};

// The scratch arrays of the runs, each lent to one run at a time: runs on
// several threads at once each hold their own, and so does a run whose
// thread, while it waits on the pool, picks up the work of another run.
class ScratchPool {
 public:
  std::unique_ptr<SpreadScratch> take() {
    std::lock_guard<std::mutex> lock(mu_);
    if (free_.empty()) return std::make_unique<SpreadScratch>();
    std::unique_ptr<SpreadScratch> s = std::move(free_.back());
    free_.pop_back();
    return s;
  }
  void give(std::unique_ptr<SpreadScratch> s) {
    std::lock_guard<std::mutex> lock(mu_);
    free_.push_back(std::move(s));
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<SpreadScratch>> free_;
};

ScratchPool& scratch_pool();

// Leaves every array of a run's scratch as it found it; after a failure,
// whose marks may be in no list, the arrays are made afresh by the next run
// instead. Once the marks alone tell the reached nodes (`swept`), a good
// part of the graph holds score and every node's entries are zeroed.
struct ScratchReset {
  SpreadScratch& x;
  std::vector<uint32_t>& order;
  std::vector<uint32_t>& frontier;
  const std::vector<uint32_t>& seeds;
  size_t stride;
  size_t listed;
  bool in_place;
  bool swept = false;
  int unwinding = std::uncaught_exceptions();
  ~ScratchReset();
};

// What a source gives its feeding edges for a step that reads `score`: its
// terms, or its score and out-weight.
inline void give(const FeedingLists& feed, const std::vector<double>& outw, uint32_t k, double score,
                 std::vector<double>& term, std::vector<SpreadScratch::Source>& from) {
  using S = SpreadScratch;
  // Two quotients at once, each rounded as the one at a time.
  using Pair = double __attribute__((vector_size(16)));
  const bool by_term = feed.by_term;
  const size_t terms = feed.weights.size();
  if (!by_term) {
    from[k] = S::Source{score, outw[k]};
    return;
  }
  // A source without out-weight adds nothing: its terms stay zero.
  if (!(outw[k] > 0.0)) return;
  double* t = &term[k * terms];
  if (terms == 2) {
    const Pair p = Pair{feed.weights[0], feed.weights[1]} * score / outw[k];
    std::memcpy(t, &p, sizeof p);
    return;
  }
  for (size_t v = 0; v < terms; ++v) t[v] = feed.weights[v] * score / outw[k];
}

// What one step of a run reads besides its scratch: the feeding lists and
// out-weights, and where the step stands.
struct StepInputs {
  const FeedingLists& feed;
  const std::vector<double>& outw;
  size_t terms;
  size_t listed;
  size_t reached_now;  // nodes the score holds, this step
  double d;            // damping
  double dangling;     // the sinks' score, given back to the seeds
  bool plain_non_seeds;
  bool swept;
  bool ahead;          // load the terms a few nodes on
  double* next_of;     // where the next scores go
  bool by_term;
  bool in_place;
  const uint32_t* at;  // the reached nodes in order; null when every node is
  bool scattered;      // reached nodes far apart on a large graph
};

// A block's part of the change, and when swept the nodes it reached and
// the sinks among them, ascending.
struct LaneBlock {
  double part = 0.0;
  size_t reached = 0;
  std::vector<uint32_t> sinks;
};

// One step over nodes [lo, hi), every group of lanes summed: a node not
// reached sums to +0 and keeps its zeros; once swept, a node whose sum is
// not zero is reached now (see `spread_run`).
LaneBlock sum_lanes(SpreadScratch& x, const StepInputs& step, size_t lo, size_t hi);

// The reached nodes from `order[lo]` to `order[hi]` (node numbers when
// `at` is null), one at a time. Scattered nodes read lists, terms and
// entries far apart: a few nodes on, their loads start in stages (the list
// bounds, then the list, then the terms it names and the node's own
// entries), each stage reading what the one before loaded.
double sum_in_order(SpreadScratch& x, const StepInputs& step, size_t lo, size_t hi);

// Lists node k as reached this step, unless the score reached it before.
inline void reach(SpreadScratch& x, uint32_t k) {
  if (x.reached[k]) return;
  x.reached[k] = SpreadScratch::kReached | SpreadScratch::kNew;
  x.frontier.push_back(k);
}

// Nodes a step shares out over the pool at a time.
constexpr size_t kBlock = 8192;
static_assert(kBlock % kWindow == 0, "a block of the step starts on a window of lanes");

// Where a run's score flows: the walk's direction over the adjacency, or
// the compact feeding lists.
struct Flow {
  const algo::Adjacency& adj;
  algo::Walk direction;
  const Weights& w;
  const FeedingLists& feed;
  size_t listed;
};

// Moves the nodes reached this step into `x.order`, keeping it ascending,
// and lists them in `x.frontier`, ascending too. A frontier that is a good
// part of the graph is cheaper to place by reading every reached mark in
// node order, and so is one the pool marked (`marked`), which is not listed
// yet; a smaller one is sorted and merged.
void settle(SpreadScratch& x, size_t listed, bool& marked);

// Marks the nodes the score of `from` (ascending, so the lists are read in
// order) flows to this step; a large set is shared out in blocks over the
// pool. The reached set is the same whichever block marks a node, and
// `settle` lists it in node order.
void expand(SpreadScratch& x, const Flow& flow, const std::vector<uint32_t>& from, bool& marked);

// `spread_run` with the scores in place, run again keeping each step's
// scores beside the one before in the rare run that needs both.
std::optional<plan::Ranked> spread(const MergedGraph& g, const tarv_activation::ActivationConfig& config,
                                   std::span<const NodeId> seeds, std::span<const NodeId> candidates,
                                   bool every_reached = false);

}  // namespace tarv_activation::blast::detail
