#include "activation/src/algo/hubs.h"

#include <algorithm>
#include <cmath>

#include "activation/src/algo/walk.h"
#include "core/src/diag.h"

namespace tarv_activation::algo::hubs {

std::span<const DegreeRow> DegreeTable::of(uint32_t node) const {
  auto lo = std::lower_bound(rows.begin(), rows.end(), node,
                             [](const DegreeRow& r, uint32_t n) { return r.node < n; });
  auto hi = std::upper_bound(lo, rows.end(), node, [](uint32_t n, const DegreeRow& r) { return n < r.node; });
  return {rows.data() + (lo - rows.begin()), static_cast<size_t>(hi - lo)};
}

DegreeTable degree_table(const Adjacency& adj, const CategorySet& categories) {
  uint32_t n = adj.node_count();
  std::vector<uint32_t> cats;
  for (const auto& e : adj.out_entries)
    if (categories.contains(e.category)) cats.push_back(e.category);
  std::sort(cats.begin(), cats.end());
  cats.erase(std::unique(cats.begin(), cats.end()), cats.end());

  DegreeTable t;
  t.out_degree.assign(n, 0);
  t.in_degree.assign(n, 0);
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
  for (uint32_t v = 0; v < n; ++v) {
    for (const auto& e : adj.out_run(v)) count(e, out_c, t.out_degree[v]);
    for (const auto& e : adj.in_run(v)) count(e, in_c, t.in_degree[v]);
    std::sort(touched.begin(), touched.end());
    for (uint32_t pos : touched) {
      t.rows.push_back(DegreeRow{v, cats[pos], out_c[pos], in_c[pos]});
      out_c[pos] = in_c[pos] = 0;
    }
    touched.clear();
  }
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
    for (uint32_t r = 0; r < rounds; ++r) {
      for (uint32_t i = 0; i < n; ++i) {
        double s = 0.0;
        for (const auto& e : adj.in_run(i)) s += h.hub[e.node];
        h.authority[i] = s;
      }
      normalise(h.authority);
      for (uint32_t i = 0; i < n; ++i) {
        double s = 0.0;
        for (const auto& e : adj.out_run(i)) s += h.authority[e.node];
        h.hub[i] = s;
      }
      normalise(h.hub);
    }
  }
  if (algo_debug()) tarv_core::diag::linef("[algo] hubs hits nodes={} edges={} rounds={}", n, adj.kept, rounds);
  return h;
}

}  // namespace tarv_activation::algo::hubs
