// The blast ranking spreads score only over the nodes it has reached; it must
// give the whole-graph run's doubles exactly, in the corners where the two
// could part: self edges, repeated edges, sinks that feed the seeds back,
// ends outside the node list, categories of zero weight, a cut-off run, a
// graph whose node records repeat an id, and calls that reuse per-thread
// state.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "activation/src/algo/splitmix.h"
#include "activation/src/blast_radius.h"
#include "activation/src/plan.h"
#include "activation/src/profile.h"
#include "activation/tests/failing_alloc.h"
#include "code-domain/src/edge_category.h"

namespace tarv_activation::testing {
namespace blast_rank_test {

namespace ec = tarv_code_domain::edge_category;
namespace merged = tarv_graph::merged;
using merged::MergedGraph;
using tarv_activation::algo::Walk;
using tarv_core::Edge;
using tarv_core::EdgeCategoryId;
using tarv_core::NodeId;

NodeId n(uint64_t v) { return NodeId{v}; }
Edge e(uint64_t from, uint64_t to, EdgeCategoryId cat = ec::CALLS) { return {n(from), n(to), cat, {}, {}}; }

// Two repository graphs of nodes 1..40 (odd and even), mostly chains and
// small cycles, with the corners named above.
MergedGraph corners() {
  MergedGraph g;
  g.repos.resize(2);
  for (uint64_t v = 1; v <= 40; ++v) g.repos[v % 2].nodes.push_back({n(v), {}, {}, {}});
  auto add = [&](Edge x) { g.repos[x.from.value % 2].edges.push_back(x); };
  for (uint64_t v = 1; v < 30; ++v) add(e(v, v + 1, v % 4 == 0 ? ec::USES : ec::CALLS));
  add(e(5, 5));                     // self edge
  add(e(7, 8));                     // repeated edge
  add(e(7, 8, ec::DEFINES));        // the same pair, another weight
  add(e(12, 3));                    // a cycle back
  add(e(9, 77));                    // an end outside the node list
  add(e(14, 15, ec::CO_CHANGES));   // weighs nothing
  add(e(31, 32, ec::DOCUMENTS));    // half weight, a separate island
  add(e(33, 31));
  g.cross_edges.push_back(e(20, 35, ec::HTTP_CALLS));  // 35 is a sink
  return g;
}

std::vector<NodeId> all_candidates() {
  std::vector<NodeId> out;
  for (uint64_t v = 1; v <= 42; ++v) out.push_back(n(v));
  out.push_back(n(3));  // a repeat: listed once
  return out;
}

TEST(BlastRankTest, SpreadEqualsTheWholeGraphRun) {
  MergedGraph g = corners();
  const std::vector<std::vector<NodeId>> seed_sets{{n(1)}, {n(5), n(31)}, {n(35)}, {n(40)}, {n(14), n(77)}};
  for (Walk walk : {Walk::Forward, Walk::Backward, Walk::Both})
    for (uint64_t iterations : {uint64_t{100}, uint64_t{3}, uint64_t{0}})
      for (const auto& seeds : seed_sets) {
        auto config = tarv_activation::profile::code_tables().activation_config(std::nullopt);
        config.top_k = UINT64_MAX;
        config.direction = walk;
        config.max_iterations = iterations;
        auto candidates = all_candidates();
        auto local = blast::detail::rank(g, config, {}, seeds, candidates, false);
        auto whole = blast::detail::rank(g, config, {}, seeds, candidates, true);
        EXPECT_EQ(local, whole) << tarv_activation::algo::walk_name(walk) << " iterations " << iterations
                                << " seed " << seeds[0].value;  // exact doubles
        // Asked again (per-thread state reused), the answer does not move.
        EXPECT_EQ(blast::detail::rank(g, config, {}, seeds, candidates, false), local);
      }
}

// A step computes each source's term once per distinct weight while there
// are few (the corners hold four); past that it divides per edge. Both
// equal the whole-graph run.
TEST(BlastRankTest, ManyDistinctWeightsEqualTheWholeGraphRun) {
  MergedGraph g = corners();
  g.repos[1].edges.push_back(e(22, 23, ec::HANDLED_BY));
  g.repos[0].edges.push_back(e(25, 26, ec::TESTS));
  g.repos[0].edges.push_back(e(27, 24, ec::INJECTS));
  for (Walk walk : {Walk::Forward, Walk::Backward, Walk::Both}) {
    auto config = tarv_activation::profile::code_tables().activation_config(std::nullopt);
    config.top_k = UINT64_MAX;
    config.direction = walk;
    const std::vector<NodeId> seeds{n(20), n(1)};
    auto candidates = all_candidates();
    EXPECT_EQ(blast::detail::rank(g, config, {}, seeds, candidates, false),
              blast::detail::rank(g, config, {}, seeds, candidates, true))
        << tarv_activation::algo::walk_name(walk);
  }
}

TEST(BlastRankTest, RepeatedNodeRecordsAndGrowth) {
  MergedGraph g = corners();
  auto config = tarv_activation::profile::code_tables().activation_config(std::nullopt);
  config.top_k = UINT64_MAX;
  config.direction = Walk::Both;
  std::vector<NodeId> seeds{n(2)};
  auto candidates = all_candidates();
  auto before = blast::detail::rank(g, config, {}, seeds, candidates, false);
  // An edge appended later reaches the ranking: nothing is kept from before.
  g.repos[0].edges.push_back(e(2, 39));
  auto after = blast::detail::rank(g, config, {}, seeds, candidates, false);
  EXPECT_NE(after, before);
  EXPECT_EQ(after, blast::detail::rank(g, config, {}, seeds, candidates, true));
  // The same id listed by both graphs.
  g.repos[1].nodes.push_back({n(4), {}, {}, {}});
  EXPECT_EQ(blast::detail::rank(g, config, {}, seeds, candidates, false),
            blast::detail::rank(g, config, {}, seeds, candidates, true));
}

// A random call graph large enough that a step is shared out over the pool
// in blocks and the reached set grows by tens of thousands at a time.
MergedGraph large(uint32_t nodes) {
  MergedGraph g;
  g.repos.resize(3);
  tarv_activation::algo::SplitMix64 rng{5};
  for (uint64_t v = 1; v <= nodes; ++v) g.repos[v % 3].nodes.push_back({n(v), {}, {}, {}});
  for (uint64_t v = 1; v <= nodes; ++v)
    for (int k = 0; k < 3; ++k) {
      uint64_t to = 1 + rng.below(nodes);
      g.repos[v % 3].edges.push_back(e(v, to, k == 2 ? ec::USES : ec::CALLS));
    }
  return g;
}

// Once a good part of the nodes hold score a step sums them four at a time,
// and the sums mark the nodes reached: a node count that is not a multiple
// of four leaves the last four short, and walking backward the nodes nobody
// calls are sinks, reached along the way.
TEST(BlastRankTest, LargeNeighbourhoodsEqualTheWholeGraphRun) {
  for (uint32_t size : {40000u, 40003u}) {
    MergedGraph g = large(size);
    std::vector<NodeId> candidates;
    for (uint64_t v = 1; v <= size; v += 7) candidates.push_back(n(v));
    candidates.push_back(n(size));
    for (Walk walk : {Walk::Forward, Walk::Backward, Walk::Both}) {
      auto config = tarv_activation::profile::code_tables().activation_config(std::nullopt);
      config.top_k = UINT64_MAX;
      config.direction = walk;
      std::vector<NodeId> seeds{n(17), n(4242)};
      EXPECT_EQ(blast::detail::rank(g, config, {}, seeds, candidates, false),
                blast::detail::rank(g, config, {}, seeds, candidates, true))
          << tarv_activation::algo::walk_name(walk) << " size " << size;
    }
  }
}

// A ring whose edges skip 1, 37 and 401 nodes, with a sink every 50
// nodes: the reached set grows slowly, so the run sweeps while most nodes
// are not reached yet and sinks keep being reached along the way. With no
// tolerance every step runs.
TEST(BlastRankTest, SlowGrowthSweepsEqualTheWholeGraphRun) {
  constexpr uint64_t kNodes = 40000;
  MergedGraph g;
  g.repos.resize(2);
  for (uint64_t v = 1; v <= kNodes; ++v) g.repos[v % 2].nodes.push_back({n(v), {}, {}, {}});
  for (uint64_t v = 1; v <= kNodes; ++v) {
    if (v % 50 == 0) continue;
    for (uint64_t skip : {1u, 37u, 401u})
      g.repos[v % 2].edges.push_back(e(v, 1 + (v - 1 + skip) % kNodes, skip == 37 ? ec::DEFINES : ec::CALLS));
  }
  std::vector<NodeId> candidates;
  for (uint64_t v = 1; v <= kNodes; v += 3) candidates.push_back(n(v));
  for (Walk walk : {Walk::Forward, Walk::Backward, Walk::Both}) {
    auto config = tarv_activation::profile::code_tables().activation_config(std::nullopt);
    config.top_k = UINT64_MAX;
    config.direction = walk;
    config.tolerance = 0.0;
    config.max_iterations = 60;
    const std::vector<NodeId> seeds{n(1000)};
    EXPECT_EQ(blast::detail::rank(g, config, {}, seeds, candidates, false),
              blast::detail::rank(g, config, {}, seeds, candidates, true))
        << tarv_activation::algo::walk_name(walk);
  }
}

// A step's change summed over blocks can land so near the tolerance that
// only the sum in node order decides, and that sum reads the scores before
// the step beside the new ones. Tolerances set to that very sum (not
// converged: the sum is not below it) and just above it (converged) stop
// the run where the whole-graph run stops.
TEST(BlastRankTest, ChangesAtTheToleranceStopWhereTheWholeGraphRunStops) {
  MergedGraph g = large(40000);
  auto config = tarv_activation::profile::code_tables().activation_config(std::nullopt);
  config.top_k = UINT64_MAX;
  config.direction = Walk::Both;
  const std::vector<NodeId> seeds{n(99)};
  // The scores after `steps` steps, by node, in node order.
  auto after = [&](uint64_t steps) {
    auto c = config;
    c.tolerance = 0.0;
    c.max_iterations = steps;
    return *blast::seeded_scores(g, c, seeds);
  };
  std::vector<NodeId> candidates;
  for (uint64_t v = 1; v <= 40000; v += 5) candidates.push_back(n(v));
  for (uint64_t step : {4u, 7u, 11u}) {
    auto before = after(step - 1);
    absl::flat_hash_map<NodeId, double> old(before.begin(), before.end());
    double change = 0.0;
    for (const auto& [node, score] : after(step)) {
      auto it = old.find(node);
      change += std::fabs((it == old.end() ? 0.0 : it->second) - score);
    }
    for (double tolerance : {change, std::nextafter(change, 1.0)}) {
      config.tolerance = tolerance;
      EXPECT_EQ(blast::detail::rank(g, config, {}, seeds, candidates, false),
                blast::detail::rank(g, config, {}, seeds, candidates, true))
          << "step " << step << " tolerance " << tolerance;
    }
  }
}

// The seeds' scores for every node they reach are the whole-graph
// activation's positive scores, bit for bit, on small and large graphs.
TEST(BlastRankTest, SeededScoresEqualTheWholeActivation) {
  struct Case {
    MergedGraph graph;
    std::vector<NodeId> seeds;
  };
  std::vector<Case> cases;
  cases.push_back({corners(), {n(1)}});
  cases.push_back({corners(), {n(5), n(31), n(5)}});
  cases.push_back({corners(), {n(35)}});
  cases.push_back({large(40000), {n(99)}});
  for (auto& c : cases) {
    auto config = tarv_activation::profile::code_tables().activation_config(std::nullopt);
    config.top_k = UINT64_MAX;
    config.direction = Walk::Both;
    auto nodes = c.graph.node_ids();
    std::vector<Edge> edges(c.graph.all_edges().begin(), c.graph.all_edges().end());
    auto whole = plan::activate_view(nodes, edges, c.seeds, config).ranked;
    auto local = blast::seeded_scores(c.graph, config, c.seeds);
    ASSERT_TRUE(local.has_value());
    std::erase_if(*local, [](const auto& r) { return !(r.second > 0.0); });
    plan::sort_ranked(*local);
    EXPECT_EQ(*local, whole) << "seed " << c.seeds[0].value;
  }
}

// A run that runs out of memory part way hands its scratch back fit for the
// next run: a run after the failure scores as the whole-graph activation.
// Each run is of a graph larger than any before, so it sizes the scratch
// anew; the graphs' indexes are built beforehand.
TEST(BlastRankTest, RunAfterRunningOutOfMemoryScoresAlike) {
  std::vector<MergedGraph> graphs(600, corners());
  for (size_t i = 0; i < graphs.size(); ++i)
    for (uint64_t v = 0; v <= i; ++v) graphs[i].repos[0].nodes.push_back({n(1000 + v), {}, {}, {}});
  auto config = tarv_activation::profile::code_tables().activation_config(std::nullopt);
  config.top_k = UINT64_MAX;
  config.direction = Walk::Both;
  for (const MergedGraph& g : graphs) blast::build_rank_indexes(g, config);
  const std::vector<NodeId> seeds{n(1), n(31)};
  size_t at = 0, wrong = 0;
  EXPECT_TRUE(runs_past_every_failing_allocation([&] { (void)blast::seeded_scores(graphs[at], config, seeds); },
                                                 [&] {
                                                   const MergedGraph& g = graphs[at++];
                                                   auto local = *blast::seeded_scores(g, config, seeds);
                                                   std::erase_if(local, [](const auto& r) { return !(r.second > 0.0); });
                                                   plan::sort_ranked(local);
                                                   const std::vector<Edge> edges(g.all_edges().begin(), g.all_edges().end());
                                                   wrong += local != plan::activate_view(g.node_ids(), edges, seeds, config).ranked;
                                                 },
                                                 static_cast<long>(graphs.size())));
  EXPECT_EQ(wrong, 0u);
}

}  // namespace blast_rank_test
}  // namespace tarv_activation::testing
