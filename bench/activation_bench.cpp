// The graph algorithm library on generated graphs of 10^4, 10^5 and 10^6
// nodes with a power-law degree distribution (4 edges per node on average),
// each against a plain baseline in the same run:
//   adjacency build    vs copying the same edge list into CSR arrays
//   BFS to depth 4     vs a bare CSR traversal of the same index
//   PPR to tolerance   reported with its iterations and edge count
//   Tarjan, Leiden     reported per edge
//   witness cycles     one per component of a chain with many self-loops
//   Stoer-Wagner       on n nodes in pairs, each pair a component of its own
// Run with MALLOC_TRIM_THRESHOLD_ and MALLOC_MMAP_THRESHOLD_ set high (e.g.
// 1000000000): otherwise every run maps and unmaps its arrays afresh and the
// figures measure page faults rather than the algorithms.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <numeric>
#include <vector>

#include <benchmark/benchmark.h>

#include "activation/src/algo/adjacency.h"
#include "activation/src/algo/community/weighted_graph.h"
#include "activation/src/algo/cut.h"
#include "activation/src/algo/community/partition.h"
#include "activation/src/algo/cycles.h"
#include "activation/src/algo/reach.h"
#include "activation/src/algo/splitmix.h"
#include "activation/src/ppr_vector.h"
#include "activation/src/profile.h"

namespace {

using namespace tarv_activation;
using tarv_core::Edge;
using tarv_core::NodeId;

constexpr tarv_core::EdgeCategoryId kCategories[] = {4, 4, 4, 3, 1, 5, 10, 18};

struct Generated {
  std::vector<NodeId> nodes;
  std::vector<Edge> edges;
  std::vector<uint32_t> from, to;  // dense ends, for the baselines
};

// Power-law popularity: index = n * u^3, so low indexes are hubs; ids are
// scrambled so that hubs are spread over the id space.
const Generated& graph(uint32_t n) {
  static std::map<uint32_t, std::unique_ptr<Generated>> cache;
  auto& slot = cache[n];
  if (slot) return *slot;
  slot = std::make_unique<Generated>();
  Generated& g = *slot;
  algo::SplitMix64 rng{12345};
  auto pick = [&] {
    double u = static_cast<double>(rng.next() >> 11) * 0x1.0p-53;
    return std::min<uint32_t>(n - 1, static_cast<uint32_t>(static_cast<double>(n) * u * u * u));
  };
  for (uint32_t i = 0; i < n; ++i) g.nodes.push_back(NodeId(algo::mix64(i + 1)));
  size_t m = size_t{n} * 4;
  g.edges.reserve(m);
  for (size_t e = 0; e < m; ++e) {
    // Sources spread evenly, targets by popularity: a long-tailed in-degree.
    uint32_t a = static_cast<uint32_t>(rng.below(n)), b = pick();
    if (e % 3 == 0) std::swap(a, b);
    Edge x;
    x.from = g.nodes[a];
    x.to = g.nodes[b];
    x.category = kCategories[e % 8];
    g.edges.push_back(std::move(x));
    g.from.push_back(a);
    g.to.push_back(b);
  }
  return g;
}

algo::ListSource view(const Generated& g) { return algo::ListSource{g.nodes, g.edges}; }

void sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : {10000, 100000, 1000000}) b->Arg(n);
  // Long enough that the largest graph runs several times: its first run
  // pays the page faults of fresh memory.
  b->Unit(benchmark::kMillisecond)->MinTime(3.0);
}

void per_edge(benchmark::State& state, const Generated& g) {
  state.counters["edges"] = static_cast<double>(g.edges.size());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g.edges.size()));
}

void BM_AdjacencyBuild(benchmark::State& state) {
  const Generated& g = graph(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    auto a = algo::Adjacency::build_capped(view(g), algo::CategorySet::all(), algo::kIndexLimit);
    benchmark::DoNotOptimize(a.out_entries.data());
  }
  per_edge(state, g);
}
BENCHMARK(BM_AdjacencyBuild)->Apply(sizes);

// Baseline: the edge list copied into outgoing and incoming CSR arrays, with
// node numbers already known (no id lookup at all).
void BM_CsrCopyBaseline(benchmark::State& state) {
  const Generated& g = graph(static_cast<uint32_t>(state.range(0)));
  size_t n = g.nodes.size(), m = g.edges.size();
  for (auto _ : state) {
    std::vector<uint32_t> out_off(n + 1, 0), in_off(n + 1, 0);
    for (size_t e = 0; e < m; ++e) ++out_off[g.from[e] + 1], ++in_off[g.to[e] + 1];
    for (size_t i = 0; i < n; ++i) out_off[i + 1] += out_off[i], in_off[i + 1] += in_off[i];
    std::vector<algo::AdjacencyEntry> out(m), in(m);
    std::vector<uint32_t> on(out_off.begin(), out_off.end() - 1), inn(in_off.begin(), in_off.end() - 1);
    for (size_t e = 0; e < m; ++e) {
      out[on[g.from[e]]++] = {static_cast<uint32_t>(e), g.to[e], g.edges[e].category.value};
      in[inn[g.to[e]]++] = {static_cast<uint32_t>(e), g.from[e], g.edges[e].category.value};
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(in.data());
  }
  per_edge(state, g);
}
BENCHMARK(BM_CsrCopyBaseline)->Apply(sizes);

const algo::Adjacency& adjacency(const Generated& g) {
  static std::map<const Generated*, std::unique_ptr<algo::Adjacency>> cache;
  auto& slot = cache[&g];
  if (!slot)
    slot = std::make_unique<algo::Adjacency>(
        algo::Adjacency::build_capped(view(g), algo::CategorySet::all(), algo::kIndexLimit));
  return *slot;
}

// Seeds from the quiet end of the distribution, as a query would start.
std::vector<NodeId> seeds(const Generated& g) {
  std::vector<NodeId> s;
  for (size_t i = 0; i < 4; ++i) s.push_back(g.nodes[g.nodes.size() - 1 - i * 97]);
  return s;
}

void BM_Bfs4(benchmark::State& state) {
  const Generated& g = graph(static_cast<uint32_t>(state.range(0)));
  const auto& a = adjacency(g);
  auto s = seeds(g);
  size_t reached = 0;
  for (auto _ : state) {
    auto r = algo::reach::bfs(a, s, algo::Walk::Forward, 4);
    reached = r.size();
    benchmark::DoNotOptimize(r.data());
  }
  state.counters["reached"] = static_cast<double>(reached);
}
BENCHMARK(BM_Bfs4)->Apply(sizes);

// Baseline: the same walk over the same arrays, recording nothing.
void BM_Bfs4Baseline(benchmark::State& state) {
  const Generated& g = graph(static_cast<uint32_t>(state.range(0)));
  const auto& a = adjacency(g);
  auto s = seeds(g);
  size_t reached = 0;
  for (auto _ : state) {
    std::vector<uint8_t> seen(a.node_count(), 0);
    std::vector<std::pair<uint32_t, uint32_t>> queue;
    for (NodeId id : s) {
      uint32_t i = a.index.at(id);
      if (!seen[i]) seen[i] = 1, queue.push_back({i, 0});
    }
    for (size_t q = 0; q < queue.size(); ++q) {
      auto [u, d] = queue[q];
      if (d >= 4) continue;
      for (uint32_t e = a.out_offsets[u]; e < a.out_offsets[u + 1]; ++e) {
        uint32_t v = a.out_entries[e].node;
        if (!seen[v]) seen[v] = 1, queue.push_back({v, d + 1});
      }
    }
    reached = queue.size() - s.size();
    benchmark::DoNotOptimize(queue.data());
  }
  state.counters["reached"] = static_cast<double>(reached);
}
BENCHMARK(BM_Bfs4Baseline)->Apply(sizes);

void BM_PprToTolerance(benchmark::State& state) {
  const Generated& g = graph(static_cast<uint32_t>(state.range(0)));
  ActivationConfig cfg = profile::code_tables().activation_config("default");
  cfg.max_iterations = 1000;
  auto s = seeds(g);
  uint64_t iterations = 0;
  for (auto _ : state) {
    PprScores r = ppr_vector(g.nodes, g.edges, s, cfg);
    iterations = r.iterations;
    benchmark::DoNotOptimize(r.scores.data());
  }
  state.counters["ppr_iterations"] = static_cast<double>(iterations);
  state.counters["edges"] = static_cast<double>(g.edges.size());
  // Time per (iteration x edge): flat when an iteration is linear in edges.
  state.counters["ns_per_iter_edge"] = benchmark::Counter(
      static_cast<double>(iterations * g.edges.size()) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_PprToTolerance)->Apply(sizes);

void BM_Tarjan(benchmark::State& state) {
  const Generated& g = graph(static_cast<uint32_t>(state.range(0)));
  const auto& a = adjacency(g);
  size_t comps = 0;
  for (auto _ : state) {
    auto c = algo::cycles::strongly_connected(a);
    comps = c.size();
    benchmark::DoNotOptimize(c.data());
  }
  state.counters["components"] = static_cast<double>(comps);
  per_edge(state, g);
}
BENCHMARK(BM_Tarjan)->Apply(sizes);

// One witness per component, as the cycle answers ask, on a call chain of n
// functions where every 100th calls itself (n / 100 components of one
// member): the work should grow with the components' sizes, not with their
// number times the graph.
void BM_Witnesses(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  Generated g;
  for (uint32_t i = 0; i < n; ++i) g.nodes.push_back(NodeId(algo::mix64(i + 1)));
  for (uint32_t i = 0; i < n; ++i) {
    if (i + 1 < n) g.edges.push_back(Edge{g.nodes[i], g.nodes[i + 1], 4, tarv_core::Confidence::Strong, {}});
    if (i % 100 == 0) g.edges.push_back(Edge{g.nodes[i], g.nodes[i], 4, tarv_core::Confidence::Strong, {}});
  }
  const auto a = algo::Adjacency::build_capped(view(g), algo::CategorySet::all(), algo::kIndexLimit);
  const auto comps = algo::cycles::strongly_connected(a);
  size_t hops = 0;
  for (auto _ : state) {
    hops = 0;
    for (const auto& c : comps) hops += algo::cycles::witness_cycle(a, c, c.front()).size();
    benchmark::DoNotOptimize(hops);
  }
  state.counters["components"] = static_cast<double>(comps.size());
  state.counters["hops"] = static_cast<double>(hops);
  per_edge(state, g);
}
BENCHMARK(BM_Witnesses)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_Leiden(benchmark::State& state) {
  const Generated& g = graph(static_cast<uint32_t>(state.range(0)));
  auto wg = algo::community::from_source(view(g), profile::code_tables().community_weight_list());
  algo::community::CommunityPartition p;
  for (auto _ : state) {
    p = algo::community::leiden(wg, algo::community::CommunityOptions{});
    benchmark::DoNotOptimize(p.labels.data());
  }
  state.counters["communities"] = static_cast<double>(p.count);
  state.counters["modularity"] = p.modularity;
  state.counters["levels"] = p.rounds;
  per_edge(state, g);
}
BENCHMARK(BM_Leiden)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2);

// The minimum cut of a graph of many small components: each phase takes a
// new component's first node whenever the one it grew is used up.
void BM_StoerWagnerComponents(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  std::vector<algo::community::WeightedPair> pairs;
  for (uint32_t i = 0; i + 1 < n; i += 2) pairs.push_back({i, i + 1, 1 + i % 3});
  const auto wg = algo::community::from_pairs(n, pairs);
  for (auto _ : state) {
    auto cut = algo::cut::stoer_wagner(wg);
    benchmark::DoNotOptimize(cut);
  }
}
BENCHMARK(BM_StoerWagnerComponents)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
