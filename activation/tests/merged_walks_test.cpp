#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "activation/src/activate.h"
#include "activation/src/blast_radius.h"
#include "activation/src/plan.h"
#include "activation/src/ppr_vector.h"
#include "activation/src/traversal.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "testing/src/stderr_capture.h"

namespace tarv_activation::testing {
namespace merged_walks_test {

namespace ec = tarv_code_domain::edge_category;
namespace merged = tarv_graph::merged;
using merged::MergedGraph;
using tarv_activation::algo::Walk;
using tarv_core::Edge;
using tarv_core::EdgeCategoryId;
using tarv_core::NodeId;

NodeId n(uint64_t v) { return NodeId{v}; }
Edge e(uint64_t from, uint64_t to, EdgeCategoryId cat = ec::CALLS) { return {n(from), n(to), cat, {}, {}}; }

// Nodes 1..9 in the first repository graph, 10..19 in the second; the
// edges given go to the graph of their source, or to the cross edges.
MergedGraph graph(std::vector<Edge> edges, std::vector<Edge> cross = {}) {
  MergedGraph g;
  g.repos.resize(2);
  for (uint64_t v = 1; v < 20; ++v) {
    auto& r = g.repos[v < 10 ? 0 : 1];
    r.nodes.push_back({n(v), r.repo, {}, {}});
    r.nav.node_kinds[n(v)] = tarv_code_domain::node_kind::FUNCTION;
  }
  for (Edge& x : edges) g.repos[x.from.value < 10 ? 0 : 1].edges.push_back(std::move(x));
  g.cross_edges = std::move(cross);
  return g;
}

std::vector<uint64_t> values(const std::vector<NodeId>& ids) {
  std::vector<uint64_t> out;
  for (NodeId id : ids) out.push_back(id.value);
  return out;
}

TEST(Traversal, NeighboursScanEdgesInOrder) {
  MergedGraph g = graph({e(1, 1), e(1, 2, ec::USES), e(3, 1)}, {e(12, 1, ec::HTTP_CALLS)});
  using blast::Reach;
  auto rows = traversal::neighbours(g, n(1), Reach::Both, std::nullopt);
  std::vector<traversal::NeighbourRow> want{{n(1), ec::CALLS, Reach::Forward},
                                            {n(2), ec::USES, Reach::Forward},
                                            {n(3), ec::CALLS, Reach::Backward},
                                            {n(12), ec::HTTP_CALLS, Reach::Backward}};
  EXPECT_EQ(rows, want);
  EXPECT_TRUE(traversal::neighbours(g, n(1), Reach::Both, std::vector<EdgeCategoryId>{}).empty());
  EXPECT_EQ(traversal::neighbours(g, n(1), Reach::Backward, std::vector<EdgeCategoryId>{ec::HTTP_CALLS}).size(), 1u);
}

TEST(Traversal, NeighboursInterleaveBothSidesInEdgeOrder) {
  // In, self, out, in, out again to the same node, then a cross edge out.
  MergedGraph g = graph({e(3, 1), e(1, 1), e(1, 2, ec::USES), e(4, 1), e(1, 2)}, {e(1, 12, ec::HTTP_CALLS)});
  using blast::Reach;
  using Rows = std::vector<traversal::NeighbourRow>;
  struct Case {
    Reach reach;
    Rows want;
  };
  const Case cases[] = {
      {Reach::Both,
       {{n(3), ec::CALLS, Reach::Backward},
        {n(1), ec::CALLS, Reach::Forward},
        {n(2), ec::USES, Reach::Forward},
        {n(4), ec::CALLS, Reach::Backward},
        {n(2), ec::CALLS, Reach::Forward},
        {n(12), ec::HTTP_CALLS, Reach::Forward}}},
      {Reach::Forward,
       {{n(1), ec::CALLS, Reach::Forward},
        {n(2), ec::USES, Reach::Forward},
        {n(2), ec::CALLS, Reach::Forward},
        {n(12), ec::HTTP_CALLS, Reach::Forward}}},
      {Reach::Backward,
       {{n(3), ec::CALLS, Reach::Backward}, {n(1), ec::CALLS, Reach::Backward}, {n(4), ec::CALLS, Reach::Backward}}},
  };
  for (const Case& c : cases) EXPECT_EQ(traversal::neighbours(g, n(1), c.reach, std::nullopt), c.want);
  EXPECT_EQ(traversal::neighbours(g, n(2), Reach::Both, std::vector<EdgeCategoryId>{ec::CALLS}),
            (Rows{{n(1), ec::CALLS, Reach::Backward}}));
  EXPECT_TRUE(traversal::neighbours(g, n(99), Reach::Both, std::nullopt).empty());
  // A later edge is seen: the graph's indexes follow its growth.
  g.cross_edges.push_back(e(5, 1));
  EXPECT_EQ(traversal::neighbours(g, n(1), Reach::Backward, std::nullopt).back(),
            (traversal::NeighbourRow{n(5), ec::CALLS, Reach::Backward}));
}

TEST(Traversal, WalksAndTheirLines) {
  // 1 -> 2 -> 3 -> 4, 5 -> 3, 12 -> 1 across.
  MergedGraph g = graph({e(1, 2), e(2, 3), e(3, 4), e(5, 3)}, {e(12, 1)});
  tarv_testing::StderrCapture cap;
  EXPECT_EQ(values(traversal::predecessors(g, n(3), std::nullopt, 2)), (std::vector<uint64_t>{2, 5, 1}));
  EXPECT_TRUE(traversal::predecessors(g, n(3), std::nullopt, 0).empty());
  EXPECT_TRUE(traversal::predecessors(g, n(9), std::nullopt, 3).empty());
  std::vector<NodeId> sources{n(12), n(4), n(12), n(3)};
  EXPECT_EQ(values(traversal::reachable_by(g, n(3), sources, std::nullopt, 9)), (std::vector<uint64_t>{12, 12}));
  EXPECT_TRUE(traversal::reachable_by(g, n(3), {}, std::nullopt, 9).empty());
  EXPECT_EQ(cap.take(),
            "[traverse] op=predecessors walk=Backward seeds=1 reached=3 index_nodes=19\n"
            "[traverse] op=predecessors walk=Backward seeds=1 reached=0 index_nodes=19\n"
            "[traverse] op=predecessors walk=Backward seeds=1 reached=0 index_nodes=19\n"
            "[traverse] op=reachable_by walk=Backward seeds=1 reached=2 index_nodes=19\n"
            "[traverse] op=reachable_by walk=Backward seeds=1 reached=0 index_nodes=0\n");

  tarv_testing::StderrCapture paths;
  using Steps = std::vector<traversal::PathStep>;
  EXPECT_EQ(traversal::shortest_path(g, n(2), n(2), Walk::Forward, std::nullopt, 3), (Steps{{n(2), std::nullopt}}));
  EXPECT_EQ(traversal::shortest_path(g, n(12), n(3), Walk::Forward, std::nullopt, 3),
            (Steps{{n(12), std::nullopt}, {n(1), ec::CALLS}, {n(2), ec::CALLS}, {n(3), ec::CALLS}}));
  EXPECT_EQ(traversal::shortest_path(g, n(12), n(4), Walk::Forward, std::nullopt, 3), std::nullopt);  // 4 hops
  EXPECT_EQ(traversal::shortest_path(g, n(4), n(5), Walk::Both, std::nullopt, 2),
            (Steps{{n(4), std::nullopt}, {n(3), ec::CALLS}, {n(5), ec::CALLS}}));
  auto reached = traversal::bfs(g, std::vector<NodeId>{n(1), n(1)}, Walk::Forward, std::nullopt, 1);
  ASSERT_EQ(reached.size(), 1u);
  EXPECT_EQ(reached[0].node, n(2));
  EXPECT_EQ(paths.take(),
            "[traverse] op=shortest_path walk=Forward seeds=1 reached=0 index_nodes=0\n"
            "[traverse] op=shortest_path walk=Forward seeds=1 reached=3 index_nodes=19\n"
            "[traverse] op=shortest_path walk=Forward seeds=1 reached=3 index_nodes=19\n"
            "[traverse] op=shortest_path walk=Both seeds=1 reached=3 index_nodes=19\n"
            "[traverse] op=bfs walk=Forward seeds=2 reached=1 index_nodes=19\n");
}

TEST(Traversal, CachedIndexFollowsAppendedEdges) {
  MergedGraph g = graph({e(1, 2)});
  tarv_testing::StderrCapture quiet;
  EXPECT_EQ(values(traversal::predecessors(g, n(2), std::nullopt, 5)), (std::vector<uint64_t>{1}));
  g.cross_edges.push_back(e(15, 1));
  EXPECT_EQ(values(traversal::predecessors(g, n(2), std::nullopt, 5)), (std::vector<uint64_t>{1, 15}));
  g.repos[0].edges[0].from = n(3);  // an edit in place must be announced
  g.invalidate_derived();
  EXPECT_EQ(values(traversal::predecessors(g, n(2), std::nullopt, 5)), (std::vector<uint64_t>{3}));
}

// Keeps every node but one.
class DropOne : public blast::Filter {
 public:
  explicit DropOne(NodeId id) : id_(id) {}
  std::string_view name() const override { return "drop"; }
  bool keep(const MergedGraph&, NodeId node, double) const override { return node != id_; }

 private:
  NodeId id_;
};

std::vector<blast::BlastHit> blast_of(const MergedGraph& g, std::vector<NodeId> seeds, Walk walk = Walk::Forward,
                                      uint64_t depth = 4, std::vector<const blast::Filter*> filters = {}) {
  return blast::blast_radius_filtered(g, seeds, walk, depth, tarv_activation::profile::code_tables(), filters);
}

TEST(BlastRadius, SeedsChainsAndFilters) {
  // 1 -> 2 -> 3 -> 4 over carry categories; 6 only DEFINES and CONTAINS.
  MergedGraph g = graph({e(1, 2), e(2, 3, ec::USES), e(3, 4, ec::HTTP_CALLS), e(6, 7, ec::DEFINES),
                         e(6, 8, ec::CONTAINS), e(5, 4), e(9, 1, ec::CO_CHANGES)});
  EXPECT_TRUE(blast_of(g, {n(6)}).empty());
  auto hits = blast_of(g, {n(1), n(1), n(5)});
  std::vector<std::string> rows;
  for (const auto& h : hits) rows.push_back(fmt::format("{} d{} seed{} c{}", h.node.value, h.depth, h.seed.value, h.category.value));
  std::sort(rows.begin(), rows.end());
  // 4 is reached from 5 first (depth 1), 3 through 2 carries seed 1.
  EXPECT_EQ(rows, (std::vector<std::string>{"2 d1 seed1 c4", "3 d2 seed1 c5", "4 d1 seed5 c4"}));
  for (size_t i = 1; i < hits.size(); ++i)
    EXPECT_TRUE(hits[i - 1].score > hits[i].score ||
                (hits[i - 1].score == hits[i].score && hits[i - 1].node < hits[i].node));
  DropOne drop(n(3));
  auto filtered = blast_of(g, {n(1), n(5)}, Walk::Forward, 4, {&drop});
  EXPECT_EQ(filtered.size(), 2u);
  for (const auto& h : filtered) EXPECT_NE(h.node, n(3));
  EXPECT_TRUE(blast_of(g, {n(1)}, Walk::Forward, 0).empty());
}

TEST(BlastRadius, NeighbourhoodRankingEqualsTheWholeGraphRun) {
  // A pseudo-random graph with cycles, cross edges, dangling ends, and
  // categories of zero weight, ranked both ways for every direction.
  uint64_t state = 12345;
  auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
  };
  const EdgeCategoryId cats[] = {ec::CALLS, ec::USES, ec::CO_CHANGES, ec::DEFINES, ec::HTTP_CALLS, ec::DOCUMENTS};
  MergedGraph g;
  g.repos.resize(3);
  for (uint64_t v = 1; v <= 600; ++v) g.repos[v % 3].nodes.push_back({n(v), {}, {}, {}});
  for (int i = 0; i < 1000; ++i) {
    // Mostly within a block of 30, so the neighbourhood is smaller than the graph.
    uint64_t from = 1 + next() % 600, to = (from / 30) * 30 + next() % 30 + 1;
    if (i % 100 == 0) to = 1 + next() % 620;  // some ends beyond the node list
    g.repos[from % 3].edges.push_back(e(from, to, cats[next() % 6]));
  }
  g.cross_edges.push_back(e(7, 250));
  DropOne drop(n(8));
  std::vector<const blast::Filter*> filters{&drop};
  for (Walk walk : {Walk::Forward, Walk::Backward, Walk::Both})
    for (uint64_t seed : {1u, 42u, 299u}) {
      auto config = tarv_activation::profile::code_tables().activation_config(std::nullopt);
      config.top_k = UINT64_MAX;
      config.direction = walk;
      std::vector<NodeId> seeds{n(seed), n(seed + 1)}, candidates;
      for (uint64_t v = 1; v <= 620; v += 3) candidates.push_back(n(v));
      auto local = blast::detail::rank(g, config, filters, seeds, candidates, false);
      auto whole = blast::detail::rank(g, config, filters, seeds, candidates, true);
      EXPECT_EQ(local, whole) << tarv_activation::algo::walk_name(walk) << " " << seed;  // exact doubles
      EXPECT_FALSE(local.empty());
    }
}

void blast_with_debug(const char* value) {
  setenv("TARV_ALGO_DEBUG", value, 1);
  MergedGraph g = graph({e(1, 2), e(2, 3), e(4, 3)});
  (void)blast_of(g, {n(1), n(1), n(4)}, Walk::Forward, 3);
  std::exit(0);
}

TEST(BlastRadiusDeathTest, DebugLineOnlyForExactlyOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(blast_with_debug("1"), ::testing::ExitedWithCode(0),
              "\\[reach\\] blast walk=Forward seeds=2 depth<=3 reached=2 scanned=3 index_nodes=19 kept=3\n");
  EXPECT_EXIT(blast_with_debug("true"), ::testing::ExitedWithCode(0), "^$");
  EXPECT_EXIT(blast_with_debug("01"), ::testing::ExitedWithCode(0), "^$");
}

// The ranking keeps one adjacency per graph and config: later requests with
// other seeds score as a fresh run does, and an appended edge is seen.
TEST(ActivationPlan, KeptAdjacencyScoresAsAFreshRun) {
  MergedGraph g = graph({e(1, 2), e(2, 3), e(3, 1), e(4, 5), e(12, 13)}, {e(3, 12)});
  plan::ActivationPlan<MergedGraph> p;
  p.config.direction = Walk::Both;
  p.config.top_k = UINT64_MAX;
  auto fresh = [&](std::vector<NodeId> seeds) {
    std::vector<NodeId> nodes = g.node_ids();
    PprScores s = ppr_vector(nodes, g.edges(), seeds, p.config);
    plan::Ranked r;
    for (size_t i = 0; i < nodes.size(); ++i) r.emplace_back(nodes[i], s.scores[i]);
    return plan::candidate_scores(std::move(r), seeds);
  };
  auto kept = [&](std::vector<NodeId> seeds) {
    auto ranked = p.rank(g, seeds, seeds).ranked;
    std::sort(ranked.begin(), ranked.end());
    auto want = fresh(seeds);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ranked, want);
  };
  kept({n(1)});
  EXPECT_TRUE(g.derived().ready<PprAdjacency>(ppr_adjacency_key(p.config), g.shape()));
  kept({n(4), n(13)});
  g.repos[0].edges.push_back(e(5, 1));
  kept({n(4), n(1)});
}

// A run over the graph's own edge lists (each repository graph's, then the
// cross edges, read in place) ranks exactly as a run over one list copied
// from them, degree adjustment included; more edges than the look-ahead.
TEST(Traversal, ActivationOverTheListsIsTheCopiedListsRun) {
  std::vector<Edge> edges, cross;
  for (uint64_t i = 0; i < 60; ++i) edges.push_back(e(1 + i % 9, 1 + (i * 7) % 9, i % 3 ? ec::CALLS : ec::USES));
  for (uint64_t i = 0; i < 40; ++i) edges.push_back(e(10 + i % 9, 10 + (i * 5) % 9));
  for (uint64_t i = 0; i < 30; ++i) cross.push_back(e(1 + i % 9, 10 + (i * 3) % 9, ec::HTTP_CALLS));
  MergedGraph g = graph(edges, cross);
  ActivationConfig config;
  config.top_k = UINT64_MAX;
  config.degree_specificity = DegreeSpecificity::Log;
  const std::vector<NodeId> seeds{n(2), n(14)};
  std::vector<Edge> copied;
  for (const Edge& x : g.all_edges()) copied.push_back(Edge{x.from, x.to, x.category, x.confidence, {}});
  const std::vector<NodeId> nodes = g.node_ids();
  const Activation want = tarv_activation::activate(nodes, copied, seeds, config);
  const Activation got = traversal::activate(g, seeds, config);
  ASSERT_FALSE(want.ranked.empty());
  EXPECT_EQ(got.ranked, want.ranked);
  EXPECT_EQ(got.iterations, want.iterations);
}

}  // namespace merged_walks_test
}  // namespace tarv_activation::testing
