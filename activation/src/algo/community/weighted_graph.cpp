#include "activation/src/algo/community/weighted_graph.h"

#include <algorithm>
#include <numeric>

#include "activation/src/algo/walk.h"
#include "core/src/diag.h"
#include "core/src/pool.h"

namespace tarv_activation::algo::community {

WeightedGraph over_limit(std::string_view noun) {
  tarv_core::diag::linef("[algo] community view: more than {} {} - u32 index limit, returning an empty view",
                         kIndexLimit, noun);
  return WeightedGraph{};
}

std::vector<CategoryWeight> weight_table(std::vector<CategoryWeight> list) {
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  list.erase(std::unique(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
             list.end());
  std::erase_if(list, [](const auto& e) { return e.second == 0; });
  return list;
}

namespace {

// Orders pairs by (a, b): a counting pass on a, then each small run by b.
// Equal keys are merged by a saturating sum, so their order is free.
void sort_pairs(std::vector<WeightedPair>& pairs, size_t n) {
  auto by_key = [](const WeightedPair& x, const WeightedPair& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; };
  bool in_range = std::all_of(pairs.begin(), pairs.end(), [n](const WeightedPair& p) { return p.a < n; });
  if (!in_range || pairs.size() < 64) {
    std::sort(pairs.begin(), pairs.end(), by_key);
    return;
  }
  std::vector<size_t> start(n + 1, 0);
  for (const auto& p : pairs) ++start[size_t{p.a} + 1];
  for (size_t i = 0; i < n; ++i) start[i + 1] += start[i];
  std::vector<WeightedPair> sorted(pairs.size());
  std::vector<size_t> next(start.begin(), start.end() - 1);
  for (const auto& p : pairs) sorted[next[p.a]++] = p;
  for (size_t a = 0; a < n; ++a)
    if (start[a + 1] - start[a] > 1)
      std::sort(sorted.begin() + static_cast<ptrdiff_t>(start[a]), sorted.begin() + static_cast<ptrdiff_t>(start[a + 1]),
                [](const WeightedPair& x, const WeightedPair& y) { return x.b < y.b; });
  pairs = std::move(sorted);
}

}  // namespace

WeightedGraph assemble(std::vector<tarv_core::NodeId> ids, std::vector<WeightedPair> pairs, uint64_t limit) {
  if (ids.size() > limit) return over_limit("nodes");
  size_t n = ids.size();
  return assemble_with(std::move(ids), std::move(pairs), std::vector<uint64_t>(n, 0), limit);
}

WeightedGraph assemble_with(std::vector<tarv_core::NodeId> ids, std::vector<WeightedPair> pairs,
                            std::vector<uint64_t> loops, uint64_t limit) {
  if (ids.size() > limit) return over_limit("nodes");
  size_t n = ids.size();
  loops.resize(n, 0);
  sort_pairs(pairs, n);
  size_t m = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (m > 0 && pairs[m - 1].a == pairs[i].a && pairs[m - 1].b == pairs[i].b)
      pairs[m - 1].weight = sat_add(pairs[m - 1].weight, pairs[i].weight);
    else
      pairs[m++] = pairs[i];
  }
  pairs.resize(m);

  WeightedGraph g;
  std::vector<uint32_t> counts(n + 1, 0);
  uint64_t entry_count = 0;
  uint64_t entry_limit = std::min<uint64_t>(limit, kIndexLimit);
  for (const auto& p : pairs) {
    if (p.a == p.b) {
      loops[p.a] = sat_add(loops[p.a], sat_double(p.weight));
      continue;
    }
    entry_count += 2;
    if (entry_count > entry_limit) return over_limit("neighbour entries");
    ++counts[p.a + 1];
    ++counts[p.b + 1];
  }
  for (size_t i = 0; i < n; ++i) counts[i + 1] += counts[i];
  g.offsets = counts;
  g.entries.resize(entry_count);
  std::vector<uint32_t> next(counts.begin(), counts.end() - 1);
  for (const auto& p : pairs) {
    if (p.a == p.b) continue;
    g.entries[next[p.a]++] = WeightedEntry{p.b, p.weight};
    g.entries[next[p.b]++] = WeightedEntry{p.a, p.weight};
  }
  g.strength.resize(n);
  for (size_t i = 0; i < n; ++i) {
    uint64_t s = loops[i];
    for (uint32_t e = g.offsets[i]; e < g.offsets[i + 1]; ++e) s = sat_add(s, g.entries[e].weight);
    g.strength[i] = s;
    g.total = sat_add(g.total, s);
  }
  g.self_loops = std::move(loops);
  g.ids = std::move(ids);
  return g;
}

WeightedGraph from_pairs(uint64_t n, std::span<const WeightedPair> pairs) {
  if (n > kIndexLimit) return over_limit("nodes");
  std::vector<WeightedPair> kept;
  for (const auto& p : pairs) {
    if (p.weight == 0 || p.a >= n || p.b >= n) continue;
    kept.push_back(WeightedPair{std::min(p.a, p.b), std::max(p.a, p.b), p.weight});
  }
  std::vector<tarv_core::NodeId> ids(n);
  for (uint64_t i = 0; i < n; ++i) ids[i] = tarv_core::NodeId(i);
  return assemble(std::move(ids), std::move(kept), kIndexLimit);
}

namespace {

uint64_t end_of(const tarv_core::Edge& e, bool to) { return to ? e.to.value : e.from.value; }
uint64_t end_of(const DenseEdge& e, bool to) { return to ? e.to : e.from; }

// Compressed rows straight from the edges: count both ends, place both
// entries, then sort each run by neighbour and merge its repeats in place.
// The rows are those `assemble` builds from the same pairs.
template <typename E>
WeightedGraph dense_rows(uint64_t n, std::span<const E> edges, const std::vector<CategoryWeight>& table) {
  auto weight_of = [&](tarv_core::EdgeCategoryId c) -> uint64_t {
    auto it = std::lower_bound(table.begin(), table.end(), c,
                               [](const CategoryWeight& cw, tarv_core::EdgeCategoryId x) { return cw.first < x; });
    return it == table.end() || it->first != c ? 0 : it->second;
  };
  WeightedGraph g;
  g.self_loops.assign(n, 0);
  std::vector<uint32_t> cursor(n + 1, 0);
  uint64_t raw = 0;
  for (const E& e : edges) {
    uint64_t w = weight_of(e.category);
    if (w == 0) continue;
    uint64_t a = end_of(e, false), b = end_of(e, true);
    if (a == b) {
      g.self_loops[a] = sat_add(g.self_loops[a], sat_double(w));
      continue;
    }
    ++cursor[a + 1];
    ++cursor[b + 1];
    raw += 2;
  }
  if (raw > kIndexLimit) return over_limit("neighbour entries");
  for (size_t i = 0; i < n; ++i) cursor[i + 1] += cursor[i];
  std::vector<WeightedEntry> entries(raw);
  {
    std::vector<uint32_t> next(cursor.begin(), cursor.end() - 1);
    for (const E& e : edges) {
      uint64_t w = weight_of(e.category);
      uint32_t a = static_cast<uint32_t>(end_of(e, false)), b = static_cast<uint32_t>(end_of(e, true));
      if (w == 0 || a == b) continue;
      entries[next[a]++] = WeightedEntry{b, w};
      entries[next[b]++] = WeightedEntry{a, w};
    }
  }
  g.offsets.assign(n + 1, 0);
  g.strength.assign(n, 0);
  // Each run is sorted and its repeats merged in its own place, on the pool
  // in blocks of nodes; the runs then close up in node order.
  std::vector<uint32_t> kept(n, 0);
  constexpr size_t kBlock = 16384;
  (void)tarv_core::pool::par_map_ordered(tarv_core::pool::block_starts(n, kBlock), [&](size_t first_node) {
    const size_t end = std::min<size_t>(first_node + kBlock, n);
    for (size_t i = first_node; i < end; ++i) {
      const uint32_t run_start = cursor[i];
      auto first = entries.begin() + run_start, last = entries.begin() + cursor[i + 1];
      std::sort(first, last, [](const WeightedEntry& x, const WeightedEntry& y) { return x.neighbour < y.neighbour; });
      uint32_t out = run_start;
      for (auto it = first; it != last; ++it) {
        if (out > run_start && entries[out - 1].neighbour == it->neighbour)
          entries[out - 1].weight = sat_add(entries[out - 1].weight, it->weight);
        else
          entries[out++] = *it;
      }
      kept[i] = out - run_start;
      uint64_t st = g.self_loops[i];
      for (uint32_t k = run_start; k < out; ++k) st = sat_add(st, entries[k].weight);
      g.strength[i] = st;
    }
    return 0;
  });
  uint32_t out = 0;
  for (size_t i = 0; i < n; ++i) {
    // A run only moves towards the front.
    if (out != cursor[i])
      std::copy(entries.begin() + cursor[i], entries.begin() + cursor[i] + kept[i], entries.begin() + out);
    out += kept[i];
    g.offsets[i + 1] = out;
    g.total = sat_add(g.total, g.strength[i]);
  }
  entries.resize(out);
  g.entries = std::move(entries);
  g.ids.resize(n);
  for (uint64_t i = 0; i < n; ++i) g.ids[i] = tarv_core::NodeId(i);
  return g;
}

template <typename E>
bool within(uint64_t n, std::span<const E> edges) {
  return n < kIndexLimit && edges.size() <= kIndexLimit / 2 && !algo_debug() &&
         std::all_of(edges.begin(), edges.end(), [n](const E& e) { return end_of(e, false) < n && end_of(e, true) < n; });
}

}  // namespace

// The adjacency path keeps its limit lines, its debug line and the nodes it
// adds for edge ends outside the listed ones; the direct path serves every
// other view.
WeightedGraph from_dense_edges(uint64_t n, std::span<const tarv_core::Edge> edges, std::vector<CategoryWeight> weights) {
  if (!within(n, edges)) {
    std::vector<tarv_core::NodeId> ids(n);
    for (uint64_t i = 0; i < n; ++i) ids[i] = tarv_core::NodeId(i);
    return from_source(ListSource{ids, edges}, std::move(weights));
  }
  return dense_rows(n, edges, weight_table(std::move(weights)));
}

WeightedGraph from_dense_edges(uint64_t n, std::span<const DenseEdge> edges, std::vector<CategoryWeight> weights) {
  if (!within(n, edges)) {
    std::vector<tarv_core::Edge> full;
    full.reserve(edges.size());
    for (const DenseEdge& e : edges)
      full.push_back(tarv_core::Edge{tarv_core::NodeId(e.from), tarv_core::NodeId(e.to), e.category, tarv_core::Confidence::Strong, {}});
    return from_dense_edges(n, std::span<const tarv_core::Edge>(full), std::move(weights));
  }
  return dense_rows(n, edges, weight_table(std::move(weights)));
}

WeightedGraph quotient(const WeightedGraph& g, std::span<const uint32_t> partition, uint64_t k) {
  if (k > kIndexLimit) return over_limit("nodes");
  std::vector<uint64_t> loops(k, 0);
  std::vector<WeightedPair> pairs;
  uint32_t n = g.node_count();
  for (uint32_t i = 0; i < n && i < partition.size(); ++i) {
    uint32_t c = partition[i];
    if (c >= k) continue;
    loops[c] = sat_add(loops[c], g.self_loops[i]);
    for (const auto& [j, w] : g.run(i)) {
      if (j <= i || j >= partition.size()) continue;
      uint32_t c2 = partition[j];
      if (c2 >= k) continue;
      if (c2 == c)
        loops[c] = sat_add(loops[c], sat_double(w));
      else
        pairs.push_back(WeightedPair{std::min(c, c2), std::max(c, c2), w});
    }
  }
  std::vector<tarv_core::NodeId> ids(k);
  for (uint64_t i = 0; i < k; ++i) ids[i] = tarv_core::NodeId(i);
  return assemble_with(std::move(ids), std::move(pairs), std::move(loops), kIndexLimit);
}

Checked<std::span<const WeightedEntry>> neighbours(const WeightedGraph& g, uint32_t i) {
  if (i >= g.node_count())
    return InternalError{fmt::format("weighted graph: node number {} outside a graph of {} nodes", i, g.node_count())};
  return g.run(i);
}

std::optional<uint32_t> index_of(const WeightedGraph& g, tarv_core::NodeId id) {
  // Graphs over dense numbers hold id i at position i.
  if (id.value < g.ids.size() && g.ids[id.value] == id) return static_cast<uint32_t>(id.value);
  auto it = std::lower_bound(g.ids.begin(), g.ids.end(), id);
  if (it == g.ids.end() || *it != id) return std::nullopt;
  return static_cast<uint32_t>(it - g.ids.begin());
}

namespace detail {

WeightedGraph from_adjacency(const Adjacency& adj, const std::vector<CategoryWeight>& table) {
  uint32_t n = adj.node_count();
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return adj.ids[a] < adj.ids[b]; });
  std::vector<uint32_t> rank(n);
  std::vector<tarv_core::NodeId> ids(n);
  for (uint32_t r = 0; r < n; ++r) {
    rank[order[r]] = r;
    ids[r] = adj.ids[order[r]];
  }
  std::vector<WeightedPair> pairs;
  pairs.reserve(adj.kept);
  for (uint32_t v = 0; v < n; ++v) {
    for (const auto& e : adj.out_run(v)) {
      auto it = std::lower_bound(table.begin(), table.end(), e.category,
                                 [](const CategoryWeight& cw, tarv_core::EdgeCategoryId c) { return cw.first < c; });
      uint64_t w = (it != table.end() && it->first == e.category) ? it->second : 0;
      uint32_t a = rank[v], b = rank[e.node];
      pairs.push_back(WeightedPair{std::min(a, b), std::max(a, b), w});
    }
  }
  return assemble(std::move(ids), std::move(pairs), kIndexLimit);
}

}  // namespace detail
}  // namespace tarv_activation::algo::community
