// Leiden: queue-driven local moving, refinement into well-connected
// sub-communities, aggregation; then a connectivity split and canonical
// numbering. Every decision compares exact integer gains.
#include <algorithm>
#include <limits>
#include <numeric>
#include <cstdio>
#include <cstdlib>

#include "activation/src/algo/community/partition.h"
#include "activation/src/algo/community/wide.h"

namespace tarv_activation::algo::community {

std::pair<std::vector<uint32_t>, uint64_t> first_seen(std::span<const uint32_t> labels) {
  constexpr uint32_t kNone = 4294967295u;
  uint32_t top = 0;
  for (uint32_t l : labels) top = std::max(top, l);
  std::vector<uint32_t> table(labels.empty() ? 0 : size_t{top} + 1, kNone);
  std::vector<uint32_t> out(labels.size());
  uint32_t next = 0;
  for (size_t i = 0; i < labels.size(); ++i) {
    uint32_t& t = table[labels[i]];
    if (t == kNone) t = next++;
    out[i] = t;
  }
  return {std::move(out), next};
}

std::pair<std::vector<uint32_t>, uint64_t> canonical(std::span<const uint32_t> labels) {
  auto [dense, count] = first_seen(labels);
  // Dense labels are numbered in order of first occurrence, so a group's
  // smallest member orders the groups exactly as its dense label does.
  std::vector<uint64_t> size(count, 0);
  for (uint32_t l : dense) ++size[l];
  std::vector<uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return size[a] != size[b] ? size[a] > size[b] : a < b; });
  std::vector<uint32_t> rank(count);
  for (uint32_t r = 0; r < count; ++r) rank[order[r]] = r;
  for (uint32_t& l : dense) l = rank[l];
  return {std::move(dense), count};
}

double modularity(const WeightedGraph& g, std::span<const uint32_t> labels, uint32_t resolution_num,
                  uint32_t resolution_den) {
  uint32_t n = g.node_count();
  if (labels.size() != n) return std::numeric_limits<double>::quiet_NaN();
  if (g.total == 0) return 0.0;
  using u128 = unsigned __int128;
  constexpr u128 kMax = ~u128{0};
  u128 internal = 0;
  uint32_t top = 0;
  for (uint32_t l : labels) top = std::max(top, l);
  std::vector<u128> sum(size_t{top} + 1, 0);
  for (uint32_t i = 0; i < n; ++i) {
    internal += g.self_loops[i];
    for (const auto& [j, w] : g.run(i))
      if (labels[j] == labels[i]) internal += w;
    sum[labels[i]] += g.strength[i];
  }
  u128 q2 = 0;
  for (u128 s : sum) {
    u128 sq = (s != 0 && s > kMax / s) ? kMax : s * s;
    q2 = (q2 > kMax - sq) ? kMax : q2 + sq;
  }
  double gamma = static_cast<double>(resolution_num) / static_cast<double>(std::max<uint32_t>(resolution_den, 1));
  double total = static_cast<double>(g.total);
  return static_cast<double>(internal) / total - gamma * static_cast<double>(q2) / (total * total);
}

namespace {

using u128 = unsigned __int128;

// Per-run work buffers, allocated once and reused by every level.
struct Scratch {
  std::vector<uint64_t> acc;        // weight into each community; zero between uses
  std::vector<uint32_t> touched;    // communities met, first-touch order
  std::vector<uint32_t> order;
  std::vector<uint32_t> ring;       // the node queue: a node is in it at most once
  std::vector<uint8_t> queued;

  void touch(uint32_t c, uint64_t w) {
    // Weights are never 0, so a zero accumulator means not touched yet.
    if (acc[c] == 0) touched.push_back(c);
    acc[c] = sat_add(acc[c], w);
  }
  void reset() {
    for (uint32_t c : touched) acc[c] = 0;
    touched.clear();
  }
};

// Gains in 192-bit halves: exact for any weights.
struct WideScale {
  using G = Gain;
  u128 d;      // max(den, 1) × total of the input graph
  uint64_t r;  // resolution numerator

  // w·D − R·k·T
  G gain(uint64_t w, uint64_t k, uint64_t t) const { return Gain{U256::mul(d, w), U256::mul(u128{r} * k, t)}; }
  static bool negative(const G& g) { return g.negative(); }
  static int cmp(const G& x, const G& y) { return compare(x, y); }
  // x·D ≥ R·k·t
  bool at_least(uint64_t x, uint64_t k, uint64_t t) const { return !negative(gain(x, k, t)); }
};

// The same gains as signed 128-bit numbers. Every weight, strength and
// total is at most the input's total; while that total is below 2^47 and
// both D/total and R below 2^32, each product stays below 2^126, so the
// difference and every comparison are exact.
struct NarrowScale {
  using G = __int128;
  __int128 d;
  __int128 r;

  static bool fits(uint64_t total) { return total < (uint64_t{1} << 47); }
  G gain(uint64_t w, uint64_t k, uint64_t t) const {
    return d * static_cast<__int128>(w) - r * static_cast<__int128>(k) * static_cast<__int128>(t);
  }
  static bool negative(G g) { return g < 0; }
  static int cmp(G x, G y) { return x < y ? -1 : (x > y ? 1 : 0); }
  bool at_least(uint64_t x, uint64_t k, uint64_t t) const { return gain(x, k, t) >= 0; }
};

// Local moving on `g`; returns the number of non-empty communities.
template <class Scale>
uint32_t local_moving(const WeightedGraph& g, std::vector<uint32_t>& part, const Scale& sc, SplitMix64& rng,
                      Scratch& s) {
  using G = typename Scale::G;
  uint32_t n = g.node_count();
  std::vector<uint64_t> tot(n, 0);
  std::vector<uint32_t> size(n, 0);
  for (uint32_t v = 0; v < n; ++v) {
    tot[part[v]] = sat_add(tot[part[v]], g.strength[v]);
    ++size[part[v]];
  }
  std::vector<uint32_t> empty;
  for (uint32_t c = n; c-- > 0;)
    if (size[c] == 0) empty.push_back(c);
  s.order.resize(n);
  std::iota(s.order.begin(), s.order.end(), 0u);
  rng.shuffle(s.order);
  // A ring of n slots holds every queued node, since each is queued once.
  s.ring.assign(s.order.begin(), s.order.end());
  size_t head = 0, queued = n;
  s.queued.assign(n, 1);
  while (queued > 0) {
    uint32_t v = s.ring[head];
    head = head + 1 == n ? 0 : head + 1;
    --queued;
    s.queued[v] = 0;
    // The order is random, so each node's run is a cache miss: start
    // loading the next node's run, and the offsets of the one after it.
    if (queued >= 1) __builtin_prefetch(g.entries.data() + g.offsets[s.ring[head]]);
    if (queued >= 2) __builtin_prefetch(g.offsets.data() + s.ring[head + 1 == n ? 0 : head + 1]);
    for (const auto& [u, w] : g.run(v)) s.touch(part[u], w);
    uint32_t c0 = part[v];
    uint64_t k = g.strength[v];
    tot[c0] = sat_sub(tot[c0], k);
    size[c0] -= 1;
    uint32_t best = c0;
    G best_gain = sc.gain(s.acc[c0], k, tot[c0]);
    for (uint32_t c : s.touched) {
      if (c == c0) continue;
      G gc = sc.gain(s.acc[c], k, tot[c]);
      int cmp = Scale::cmp(gc, best_gain);
      if (cmp > 0 || (cmp == 0 && best != c0 && c < best)) {
        best = c;
        best_gain = gc;
      }
    }
    if (Scale::negative(best_gain) && !empty.empty()) {
      best = empty.back();
      empty.pop_back();
    }
    part[v] = best;
    tot[best] = sat_add(tot[best], k);
    size[best] += 1;
    if (best != c0) {
      if (size[c0] == 0) empty.push_back(c0);
      for (const auto& [u, w] : g.run(v)) {
        if (part[u] != best && !s.queued[u]) {
          s.queued[u] = 1;
          size_t tail = head + queued;
          s.ring[tail >= n ? tail - n : tail] = u;
          ++queued;
        }
      }
    }
    s.reset();
  }
  uint32_t non_empty = 0;
  for (uint32_t c = 0; c < n; ++c) non_empty += size[c] > 0;
  return non_empty;
}

// Refinement of `part` into well-connected sub-communities; the refined
// labels, renumbered by first occurrence, and their count.
template <class Scale>
std::pair<std::vector<uint32_t>, uint64_t> refine(const WeightedGraph& g, const std::vector<uint32_t>& part,
                                                  const Scale& sc, SplitMix64& rng, Scratch& s) {
  using G = typename Scale::G;
  uint32_t n = g.node_count();
  std::vector<uint64_t> tot_c(n, 0);
  for (uint32_t v = 0; v < n; ++v) tot_c[part[v]] = sat_add(tot_c[part[v]], g.strength[v]);
  std::vector<uint32_t> refined(n), rsize(n, 1);
  std::iota(refined.begin(), refined.end(), 0u);
  std::vector<uint64_t> rtot(g.strength), ext(n, 0);
  for (uint32_t v = 0; v < n; ++v)
    for (const auto& [u, w] : g.run(v))
      if (part[u] == part[v]) ext[v] = sat_add(ext[v], w);
  s.order.resize(n);
  std::iota(s.order.begin(), s.order.end(), 0u);
  rng.shuffle(s.order);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t v = s.order[i];
    if (i + 1 < n) __builtin_prefetch(g.entries.data() + g.offsets[s.order[i + 1]]);
    if (refined[v] != v || rsize[v] != 1) continue;
    uint64_t k = g.strength[v];
    uint64_t tc = tot_c[part[v]];
    if (!sc.at_least(ext[v], k, sat_sub(tc, k))) continue;
    for (const auto& [u, w] : g.run(v))
      if (part[u] == part[v]) s.touch(refined[u], w);
    bool found = false;
    uint32_t best = 0;
    G best_gain{};
    for (uint32_t c : s.touched) {
      if (!sc.at_least(ext[c], rtot[c], sat_sub(tc, rtot[c]))) continue;
      G gc = sc.gain(s.acc[c], k, rtot[c]);
      if (Scale::negative(gc)) continue;
      int cmp = found ? Scale::cmp(gc, best_gain) : 1;
      if (cmp > 0 || (cmp == 0 && c < best)) {
        best = c;
        best_gain = gc;
        found = true;
      }
    }
    if (found) {
      uint64_t w_vs = s.acc[best];
      refined[v] = best;
      rsize[best] += 1;
      rsize[v] = 0;
      rtot[best] = sat_add(rtot[best], k);
      rtot[v] = 0;
      ext[best] = sat_sub(sat_add(ext[best], ext[v]), sat_double(w_vs));
      ext[v] = 0;
    }
    s.reset();
  }
  return first_seen(refined);
}

// The level loop; returns the community of each input node and the number
// of local-moving phases run.
template <class Scale>
uint32_t levels(const WeightedGraph& input, const CommunityOptions& options, const Scale& sc,
                std::vector<uint32_t>& final_label) {
  uint32_t n = input.node_count();
  std::vector<uint32_t> map(n), part(n);
  std::iota(map.begin(), map.end(), 0u);
  std::iota(part.begin(), part.end(), 0u);
  SplitMix64 rng{options.seed};
  Scratch s;
  s.acc.assign(n, 0);
  uint32_t rounds = 0;

  WeightedGraph level_graph;  // the current quotient; the input at level one
  const WeightedGraph* g = &input;
  while (options.max_levels > 0) {
    uint32_t non_empty = local_moving(*g, part, sc, rng, s);
    ++rounds;
    if (rounds == options.max_levels || non_empty == g->node_count()) break;
    auto [refined, k] = refine(*g, part, sc, rng, s);
    if (k == g->node_count()) break;
    WeightedGraph next = quotient(*g, refined, k);
    std::vector<uint32_t> start(k, 0);
    for (uint32_t v = 0; v < g->node_count(); ++v) start[refined[v]] = part[v];
    part = first_seen(start).first;
    for (uint32_t& m : map) m = refined[m];
    level_graph = std::move(next);
    g = &level_graph;
  }

  final_label.resize(n);
  for (uint32_t i = 0; i < n; ++i) final_label[i] = part[map[i]];
  return rounds;
}

}  // namespace

CommunityPartition leiden(const WeightedGraph& input, const CommunityOptions& options) {
  uint32_t n = input.node_count();
  uint32_t den = std::max<uint32_t>(options.resolution_den, 1);
  std::vector<uint32_t> final_label;
  uint32_t rounds = 0;
  if (NarrowScale::fits(input.total)) {
    NarrowScale sc{static_cast<__int128>(den) * static_cast<__int128>(input.total), options.resolution_num};
    rounds = levels(input, options, sc, final_label);
  } else {
    WideScale sc{u128{den} * input.total, options.resolution_num};
    rounds = levels(input, options, sc, final_label);
  }

  // Connectivity split: each connected piece of a community becomes its own.
  constexpr uint32_t kNone = 4294967295u;
  std::vector<uint32_t> labels(n, kNone);
  uint32_t next_label = 0;
  // Every node of a piece gets the same label, so the walk order is free.
  std::vector<uint32_t> stack;
  for (uint32_t i = 0; i < n; ++i) {
    if (labels[i] != kNone) continue;
    labels[i] = next_label;
    stack.push_back(i);
    while (!stack.empty()) {
      uint32_t v = stack.back();
      stack.pop_back();
      for (const auto& [u, w] : input.run(v)) {
        if (labels[u] != kNone || final_label[u] != final_label[i]) continue;
        labels[u] = next_label;
        stack.push_back(u);
      }
    }
    ++next_label;
  }

  CommunityPartition out;
  std::tie(out.labels, out.count) = canonical(labels);
  out.modularity = modularity(input, out.labels, options.resolution_num, options.resolution_den);
  out.rounds = rounds;
  out.method = CommunityMethod::Leiden;
  return out;
}

}  // namespace tarv_activation::algo::community
