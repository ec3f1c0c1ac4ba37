#include "activation/src/blast_radius.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <deque>
#include <exception>
#include <iterator>
#include <limits>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <ranges>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "activation/src/algo/adjacency.h"
#include "activation/src/algo/reach.h"
#include "activation/src/traversal.h"
#include "core/src/diag.h"
#include "core/src/pool.h"

namespace tarv_activation::blast {

using tarv_graph::blast::reach_debug;
using merged::MergedGraph;
using tarv_core::Edge;
using tarv_core::NodeId;

namespace {

// What the neighbourhood ranking needs of a graph, built once per graph: the
// adjacency over every edge (its entry numbers are positions in the edge
// scan), whether the node records hold each id once (then adjacency number
// i is node record i), and where each edge list starts in the scan.
struct RankSupport {
  std::shared_ptr<const algo::Adjacency> all;
  bool unique_nodes = false;
  std::vector<size_t> starts;  // per repository graph, then the cross edges

  const Edge& edge(const MergedGraph& g, size_t k) const {
    size_t list = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), k) - starts.begin()) - 1;
    const std::vector<Edge>& edges = list < g.repos.size() ? g.repos[list].edges : g.cross_edges;
    return edges[k - starts[list]];
  }
};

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
    size_t at = 0;
    for (const auto& r : g.repos) {
      s.starts.push_back(at);
      at += r.edges.size();
    }
    s.starts.push_back(at);
    return s;
  });
}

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

// A filter on the whole graph, asked on behalf of the neighbourhood.
class Forward : public plan::FilterPredicate<Neighbourhood> {
 public:
  explicit Forward(const Filter* f) : f_(f) {}
  std::string_view name() const override { return f_->name(); }
  bool keep(const Neighbourhood& view, NodeId node, double score) const override {
    return f_->keep(*view.graph, node, score);
  }

 private:
  const Filter* f_;
};

// The neighbourhood of the seeds, or none when the whole-graph run must be
// used (repeated node records, a degree adjustment that counts every edge,
// no seed among the nodes) or is cheaper (more than half the nodes).
std::optional<Neighbourhood> neighbourhood(const MergedGraph& g, const tarv_activation::ActivationConfig& config,
                                           std::span<const NodeId> seeds) {
  if (config.degree_specificity != tarv_activation::DegreeSpecificity::Off) return std::nullopt;
  auto support = rank_support(g);
  if (!support->unique_nodes) return std::nullopt;
  const algo::Adjacency& adj = *support->all;
  size_t listed = 0;
  for (const auto& r : g.repos) listed += r.nodes.size();
  // Whether score flows over a category (a weight of zero, negative or NaN
  // stops it), tabled for the small ids every category has.
  auto weighs = [&](tarv_core::EdgeCategoryId c) {
    auto it = config.weights.find(c);
    return it == config.weights.end() || it->second > 0.0;
  };
  std::array<bool, 64> small{};
  for (uint32_t c = 0; c < small.size(); ++c) small[c] = weighs(c);
  auto carries = [&](tarv_core::EdgeCategoryId c) { return c.value < small.size() ? small[c.value] : weighs(c); };
  bool out = config.direction != algo::Walk::Backward, in = config.direction != algo::Walk::Forward;
  // Edges are marked in a bit per scan position and read back in scan
  // order, so the neighbourhood keeps the whole run's edge order without a sort.
  std::vector<uint8_t> seen(adj.node_count(), 0);
  std::vector<uint64_t> edge_bits((adj.kept + 63) / 64, 0);
  std::vector<uint32_t> stack;
  for (NodeId s : seeds)
    if (auto i = adj.index_of(s); i && *i < listed && !seen[*i]) {
      seen[*i] = 1;
      stack.push_back(*i);
    }
  if (stack.empty()) return std::nullopt;
  auto visit = [&](std::span<const algo::AdjacencyEntry> run) {
    for (const auto& e : run) {
      if (e.node >= listed || !carries(e.category)) continue;
      edge_bits[e.edge / 64] |= uint64_t{1} << (e.edge % 64);
      if (!seen[e.node]) {
        seen[e.node] = 1;
        stack.push_back(e.node);
      }
    }
  };
  size_t members = 0;
  while (!stack.empty()) {
    uint32_t u = stack.back();
    stack.pop_back();
    ++members;
    if (out) visit(adj.out_run(u));
    if (in) visit(adj.in_run(u));
  }
  // Most of the graph: listing it again costs more than it saves.
  if (members * 2 > listed) return std::nullopt;
  Neighbourhood n{&g, {}, {}};
  for (size_t i = 0; i < listed; ++i)
    if (seen[i]) n.nodes.push_back(adj.ids[i]);
  for (size_t w = 0; w < edge_bits.size(); ++w)
    for (uint64_t bits = edge_bits[w]; bits != 0; bits &= bits - 1)
      n.edge_list.push_back(&support->edge(g, w * 64 + static_cast<size_t>(__builtin_ctzll(bits))));
  return n;
}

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

// The edges a node's score flows along: the reverse of `feeding`.
template <typename F>
void fed_by(const algo::Adjacency& adj, uint32_t u, algo::Walk walk, F&& f) {
  if (walk != algo::Walk::Backward)
    for (const auto& e : adj.out_run(u)) f(e);
  if (walk != algo::Walk::Forward)
    for (const auto& e : adj.in_run(u)) f(e);
}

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
  void fit_terms(size_t n, size_t terms) {
    if (term.size() >= n * terms + 1) return;
    term.assign(n * terms + 1, 0.0);
    term_next.assign(n * terms + 1, 0.0);
  }

  void fit_sources(size_t n) {
    if (from.size() == n) return;
    from.assign(n, Source{0.0, 0.0});
    from_next.assign(n, Source{0.0, 0.0});
  }

  void fit(size_t n) {
    if (score.size() == n) return;
    score.assign(n, 0.0);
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

ScratchPool& scratch_pool() {
  static ScratchPool* pool = new ScratchPool;  // outlives every run, at exit too
  return *pool;
}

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
  ~ScratchReset() {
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
};

// Moves the nodes reached this step into `x.order`, keeping it ascending,
// and lists them in `x.frontier`, ascending too. A frontier that is a good
// part of the graph is cheaper to place by reading every reached mark in
// node order, and so is one the pool marked (`marked`), which is not listed
// yet; a smaller one is sorted and merged.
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

// The reached nodes from `order[lo]` to `order[hi]` (node numbers when
// `at` is null), one at a time. Scattered nodes read lists, terms and
// entries far apart: a few nodes on, their loads start in stages (the list
// bounds, then the list, then the terms it names and the node's own
// entries), each stage reading what the one before loaded.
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

// Marks the nodes the score of `from` (ascending, so the lists are read in
// order) flows to this step; a large set is shared out in blocks over the
// pool. The reached set is the same whichever block marks a node, and
// `settle` lists it in node order.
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
  if (config.degree_specificity != tarv_activation::DegreeSpecificity::Off) return std::nullopt;
  auto support = rank_support(g);
  if (!support->unique_nodes) return std::nullopt;
  const algo::Adjacency& adj = *support->all;
  size_t listed = 0;
  for (const auto& r : g.repos) listed += r.nodes.size();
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

// `spread_run` with the scores in place, run again keeping each step's
// scores beside the one before in the rare run that needs both.
std::optional<plan::Ranked> spread(const MergedGraph& g, const tarv_activation::ActivationConfig& config,
                                   std::span<const NodeId> seeds, std::span<const NodeId> candidates,
                                   bool every_reached = false) {
  bool undecided = false;
  auto ranked = spread_run(g, config, seeds, candidates, every_reached, true, undecided);
  if (!undecided) return ranked;
  return spread_run(g, config, seeds, candidates, every_reached, false, undecided);
}

}  // namespace

void build_indexes(const MergedGraph& graph, const tarv_activation::profile::DomainTables& tables) {
  // The walk's adjacency and the ranking's are independent; the ranking's
  // tables read its adjacency and are independent of one another.
  const std::vector<int> halves = {0, 1};
  tarv_core::pool::par_map_ordered(halves, [&](int half) {
    if (half == 0) traversal::build_adjacency(graph, algo::CategorySet::of({tables.carry.begin(), tables.carry.end()}));
    else traversal::build_adjacency(graph, algo::CategorySet::all());
    return 0;
  });
  auto support = rank_support(graph);
  size_t listed = 0;
  for (const auto& r : graph.repos) listed += r.nodes.size();
  if (!support->unique_nodes || listed > support->all->ids.size()) return;
  // Out-weights for each walk, and the feeding lists both ways: blast radius
  // and pack walk both ways by default.
  const std::vector<int> parts = {0, 1, 2, 3};
  tarv_core::pool::par_map_ordered(parts, [&](int part) {
    tarv_activation::ActivationConfig config = tables.activation_config(std::nullopt);
    Weights w(config);
    constexpr algo::Walk kWalks[] = {algo::Walk::Forward, algo::Walk::Backward, algo::Walk::Both};
    if (part < 3) {
      config.direction = kWalks[part];
      (void)out_weights(graph, *support, config, w, listed);
    } else {
      config.direction = algo::Walk::Both;
      (void)feeding_lists(graph, *support, config, w, listed);
    }
    return 0;
  });
}

void build_rank_indexes(const MergedGraph& graph, const tarv_activation::ActivationConfig& config) {
  // Where the neighbourhood run does not apply, the ranking runs over the
  // whole graph, with the adjacency the plan keeps.
  auto whole_graph = [&] {
    plan::ActivationPlan<MergedGraph> p;
    p.config = config;
    p.keep_adjacency(graph);
  };
  if (config.degree_specificity != tarv_activation::DegreeSpecificity::Off) return whole_graph();
  auto support = rank_support(graph);
  size_t listed = 0;
  for (const auto& r : graph.repos) listed += r.nodes.size();
  if (!support->unique_nodes || listed > support->all->ids.size()) return whole_graph();
  const std::vector<int> parts = {0, 1};
  tarv_core::pool::par_map_ordered(parts, [&](int part) {
    Weights w(config);
    if (part == 0) (void)out_weights(graph, *support, config, w, listed);
    else (void)feeding_lists(graph, *support, config, w, listed);
    return 0;
  });
}

std::optional<plan::Ranked> seeded_scores(const MergedGraph& graph, const tarv_activation::ActivationConfig& config,
                                          std::span<const NodeId> seeds) {
  return spread(graph, config, seeds, {}, true);
}

namespace detail {

plan::Ranked rank(const MergedGraph& graph, const tarv_activation::ActivationConfig& config,
                  std::span<const Filter* const> filters, std::span<const NodeId> seeds,
                  std::span<const NodeId> candidates, bool whole_graph) {
  if (!whole_graph)
    if (auto ranked = spread(graph, config, seeds, candidates)) {
      plan::Marker marker = plan::Marker::of("rank");
      marker.universe = ranked->size();
      std::vector<std::pair<std::string_view, uint64_t>> dropped;
      for (const Filter* f : filters) {
        size_t before = ranked->size();
        std::erase_if(*ranked, [&](const auto& entry) { return !f->keep(graph, entry.first, entry.second); });
        dropped.emplace_back(f->name(), before - ranked->size());
        marker.filters.push_back(f->name());
      }
      plan::sort_ranked(*ranked);
      if (ranked->size() > config.top_k) ranked->resize(config.top_k);
      marker.kept = ranked->size();
      marker.dropped = dropped;
      plan::debug_line(marker);
      return std::move(*ranked);
    }
  std::optional<Neighbourhood> local = whole_graph ? std::nullopt : neighbourhood(graph, config, seeds);
  if (!local) {
    plan::ActivationPlan<MergedGraph> p;
    p.config = config;
    p.filters.assign(filters.begin(), filters.end());
    return p.rank(graph, seeds, candidates).ranked;
  }
  std::vector<Forward> forwards;
  forwards.reserve(filters.size());
  for (const Filter* f : filters) forwards.emplace_back(f);
  plan::ActivationPlan<Neighbourhood> p;
  p.config = config;
  for (const Forward& f : forwards) p.filters.push_back(&f);
  return p.rank(*local, seeds, candidates).ranked;
}

}  // namespace detail

plan::Ranked rank_candidates(const MergedGraph& graph, const tarv_activation::ActivationConfig& config,
                             std::span<const NodeId> seeds, std::span<const NodeId> candidates) {
  return detail::rank(graph, config, {}, seeds, candidates, false);
}

std::vector<BlastHit> blast_radius_filtered(const MergedGraph& graph, std::span<const NodeId> seeds, algo::Walk walk,
                                            uint64_t depth, const tarv_activation::profile::DomainTables& tables,
                                            std::span<const Filter* const> filters) {
  std::vector<NodeId> distinct;
  {
    absl::flat_hash_set<NodeId> seen;
    for (NodeId s : seeds)
      if (seen.insert(s).second) distinct.push_back(s);
  }
  algo::CategorySet set = algo::CategorySet::of({tables.carry.begin(), tables.carry.end()});
  auto adj = traversal::adjacency_of(graph, set);
  std::vector<algo::reach::Reached> reached = algo::reach::bfs(*adj, distinct, walk, depth);
  if (reach_debug()) {
    // Entries examined: the runs of every node the walk expanded.
    uint64_t scanned = 0;
    auto expand = [&](NodeId id, uint64_t d) {
      if (d >= depth) return;
      auto i = adj->index_of(id);
      if (!i) return;
      if (walk != algo::Walk::Backward) scanned += adj->out_run(*i).size();
      if (walk != algo::Walk::Forward) scanned += adj->in_run(*i).size();
    };
    for (NodeId s : distinct) expand(s, 0);
    for (const auto& r : reached) expand(r.node, r.depth);
    tarv_core::diag::linef("[reach] blast walk={} seeds={} depth<={} reached={} scanned={} index_nodes={} kept={}",
                           algo::walk_name(walk), distinct.size(), depth, reached.size(), scanned, adj->node_count(),
                           adj->kept);
  }
  if (reached.empty()) return {};

  struct Record {
    uint64_t depth;
    tarv_core::EdgeCategoryId category;
    NodeId root;
  };
  absl::flat_hash_set<NodeId> seed_set(distinct.begin(), distinct.end());
  absl::flat_hash_map<NodeId, Record> records;
  records.reserve(reached.size());
  std::vector<NodeId> candidates;
  candidates.reserve(reached.size());
  for (const auto& r : reached) {
    NodeId root = r.parent;
    if (!seed_set.contains(r.parent))
      if (auto it = records.find(r.parent); it != records.end()) root = it->second.root;
    records.emplace(r.node, Record{r.depth, r.category, root});
    candidates.push_back(r.node);
  }

  tarv_activation::ActivationConfig config = tables.activation_config(std::nullopt);
  config.top_k = std::numeric_limits<uint64_t>::max();
  config.direction = walk;
  plan::Ranked ranked = detail::rank(graph, config, filters, distinct, candidates, false);

  std::vector<BlastHit> hits;
  hits.reserve(ranked.size());
  for (const auto& [node, score] : ranked) {
    auto it = records.find(node);
    if (it == records.end()) continue;
    hits.push_back({node, it->second.depth, score, it->second.root, it->second.category});
  }
  return hits;
}

}  // namespace tarv_activation::blast
