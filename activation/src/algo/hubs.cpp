#include "activation/src/algo/hubs.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "activation/src/algo/walk.h"
#include "core/src/diag.h"
#include "core/src/pool.h"

namespace tarv_activation::algo::hubs {

std::span<const DegreeRow> DegreeTable::of(uint32_t node) const {
  auto lo = std::lower_bound(rows.begin(), rows.end(), node,
                             [](const DegreeRow& r, uint32_t n) { return r.node < n; });
  auto hi = std::upper_bound(lo, rows.end(), node, [](uint32_t n, const DegreeRow& r) { return n < r.node; });
  return {rows.data() + (lo - rows.begin()), static_cast<size_t>(hi - lo)};
}

DegreeTable degree_table(const Adjacency& adj, const CategorySet& categories) {
  uint32_t n = adj.node_count();
  // The counted categories the edges use: a few, each met once.
  std::vector<tarv_core::EdgeCategoryId> cats;
  std::optional<tarv_core::EdgeCategoryId> last;
  for (const auto& e : adj.out_entries) {
    if (last && *last == e.category) continue;
    last = e.category;
    if (std::find(cats.begin(), cats.end(), e.category) == cats.end() && categories.contains(e.category))
      cats.push_back(e.category);
  }
  std::sort(cats.begin(), cats.end());

  DegreeTable t;
  t.out_degree.assign(n, 0);
  t.in_degree.assign(n, 0);
  // A node's counts and rows read only its own runs: blocks of nodes are
  // counted on the pool and their rows joined in node order.
  constexpr size_t kBlock = 16384;
  t.rows = tarv_core::pool::joined(
      tarv_core::pool::par_map_ordered(tarv_core::pool::block_starts(n, kBlock), [&](size_t first) {
        std::vector<DegreeRow> rows;
        std::vector<uint32_t> out_c(cats.size(), 0), in_c(cats.size(), 0);
        std::vector<uint32_t> touched;
        auto count = [&](const AdjacencyEntry& e, std::vector<uint32_t>& counter, uint32_t& total) {
          auto it = std::lower_bound(cats.begin(), cats.end(), e.category);
          if (it == cats.end() || *it != e.category) return;
          size_t pos = static_cast<size_t>(it - cats.begin());
          if (out_c[pos] == 0 && in_c[pos] == 0) touched.push_back(static_cast<uint32_t>(pos));
          ++counter[pos];
          ++total;
        };
        const uint32_t end = static_cast<uint32_t>(std::min<size_t>(first + kBlock, n));
        for (uint32_t v = static_cast<uint32_t>(first); v < end; ++v) {
          for (const auto& e : adj.out_run(v)) count(e, out_c, t.out_degree[v]);
          for (const auto& e : adj.in_run(v)) count(e, in_c, t.in_degree[v]);
          std::sort(touched.begin(), touched.end());
          for (uint32_t pos : touched) {
            rows.push_back(DegreeRow{v, cats[pos], out_c[pos], in_c[pos]});
            out_c[pos] = in_c[pos] = 0;
          }
          touched.clear();
        }
        return rows;
      }));
  if (algo_debug()) {
    uint64_t counted = 0;
    for (uint32_t d : t.out_degree) counted += d;
    tarv_core::diag::linef("[algo] hubs degree nodes={} counted={} of {} kept edges, categories={} rows={}", n,
                           counted, adj.kept, cats.size(), t.rows.size());
  }
  return t;
}

namespace {

void normalise(std::vector<double>& v) {
  double sum = 0.0;
  for (double x : v) sum += x * x;
  if (!(sum > 0.0)) return;
  double norm = std::sqrt(sum);
  for (double& x : v) x /= norm;
}

}  // namespace

Hits hits(const Adjacency& adj, uint32_t rounds) {
  uint32_t n = adj.node_count();
  Hits h;
  h.hub.assign(n, 0.0);
  h.authority.assign(n, 0.0);
  h.rounds = rounds;
  if (adj.kept > 0) {
    h.hub.assign(n, 1.0);
    h.authority.assign(n, 1.0);
    normalise(h.hub);
    normalise(h.authority);
    // Each node's sum reads only the other vector, in its run's order: the
    // sums are made on the pool in blocks of nodes, each the same as alone.
    constexpr size_t kBlock = 16384;
    const std::vector<size_t> starts = tarv_core::pool::block_starts(n, kBlock);
    auto gather = [&](std::vector<double>& into, const std::vector<double>& from, bool incoming) {
      (void)tarv_core::pool::par_map_ordered(starts, [&](size_t first) {
        const size_t end = std::min<size_t>(first + kBlock, n);
        for (size_t i = first; i < end; ++i) {
          const uint32_t v = static_cast<uint32_t>(i);
          double s = 0.0;
          for (const auto& e : incoming ? adj.in_run(v) : adj.out_run(v)) s += from[e.node];
          into[i] = s;
        }
        return 0;
      });
    };
    for (uint32_t r = 0; r < rounds; ++r) {
      gather(h.authority, h.hub, true);
      normalise(h.authority);
      gather(h.hub, h.authority, false);
      normalise(h.hub);
    }
  }
  if (algo_debug()) tarv_core::diag::linef("[algo] hubs hits nodes={} edges={} rounds={}", n, adj.kept, rounds);
  return h;
}

}  // namespace tarv_activation::algo::hubs
