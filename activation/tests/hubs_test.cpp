#include "activation/src/algo/hubs.h"

#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "activation/tests/graph_fixture.h"

namespace tarv_activation::algo::hubs {
namespace hubs_test {

using testing::edge;
using testing::TestGraph;

constexpr tarv_core::EdgeCategoryId kImports = 3, kCalls = 4, kTests = 7;

Adjacency adj(const TestGraph& g) { return Adjacency::build_capped(g, CategorySet::all(), kIndexLimit); }

TEST(DegreeTable, CountsPerCategoryWithinTheSet) {
  // Node 1: two CALLS out, one IMPORTS in, a TESTS edge not in the set, and
  // a CALLS self-loop on node 3.
  Adjacency a = adj(TestGraph{{1, 2, 3, 4},
                              {edge(1, 2, kCalls), edge(1, 3, kCalls), edge(4, 1, kImports), edge(1, 4, kTests),
                               edge(3, 3, kCalls)}});
  DegreeTable t = degree_table(a, CategorySet::of({kImports, kCalls}));
  EXPECT_EQ(t.out_degree, (std::vector<uint32_t>{2, 0, 1, 1}));
  EXPECT_EQ(t.in_degree, (std::vector<uint32_t>{1, 1, 2, 0}));
  auto rows = t.of(0);
  EXPECT_EQ(std::vector<DegreeRow>(rows.begin(), rows.end()),
            (std::vector<DegreeRow>{{0, kImports.value, 0, 1}, {0, kCalls.value, 2, 0}}));
  auto loop = t.of(2);
  EXPECT_EQ(std::vector<DegreeRow>(loop.begin(), loop.end()), (std::vector<DegreeRow>{{2, kCalls.value, 1, 2}}));
  EXPECT_EQ(t.rows.size(), 5u);
  EXPECT_TRUE(t.of(9).empty());
  DegreeTable none = degree_table(a, CategorySet::of({99}));
  EXPECT_TRUE(none.rows.empty());
  EXPECT_EQ(none.out_degree, (std::vector<uint32_t>{0, 0, 0, 0}));
}

TEST(Hits, Cases) {
  Adjacency single = adj(TestGraph{{1, 2}, {edge(1, 2)}});
  Hits one = hits(single, 1);
  EXPECT_EQ(one.authority, (std::vector<double>{0.0, 1.0}));
  EXPECT_EQ(one.hub, (std::vector<double>{1.0, 0.0}));
  EXPECT_EQ(one.rounds, 1u);

  Adjacency three = adj(TestGraph{{1, 2, 3}, {edge(1, 2), edge(2, 3)}});
  Hits zero = hits(three, 0);
  for (double x : zero.hub) EXPECT_DOUBLE_EQ(x, 1.0 / std::sqrt(3.0));
  for (double x : zero.authority) EXPECT_DOUBLE_EQ(x, 1.0 / std::sqrt(3.0));

  Hits bare = hits(adj(TestGraph{{1, 2}, {}}), 5);
  EXPECT_EQ(bare.hub, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(bare.authority, (std::vector<double>{0.0, 0.0}));
}

// Over many blocks of nodes, the counts, rows and scores are those of one
// pass over the nodes in order, to the last bit.
TEST(HubsOverBlocks, DegreesRowsAndScoresMatchOnePass) {
  constexpr uint64_t n = 40000;
  TestGraph g;
  for (uint64_t v = 1; v <= n; ++v) g.nodes.push_back(testing::id(v));
  for (uint64_t v = 1; v <= n; ++v) {
    g.edge_list.push_back(edge(v, (v * 7 + 3) % n + 1, kCalls));
    if (v % 3 == 0) g.edge_list.push_back(edge(v, (v * 13 + 1) % n + 1, kImports));
    if (v % 5 == 0) g.edge_list.push_back(edge(v, v % 97 + 1, kTests));
  }
  const Adjacency a = adj(g);
  const CategorySet set = CategorySet::of({kImports, kCalls});
  const DegreeTable t = degree_table(a, set);

  std::vector<uint32_t> out(n, 0), in(n, 0);
  std::vector<DegreeRow> rows;
  for (uint32_t v = 0; v < n; ++v) {
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> per;
    for (const auto& e : a.out_run(v))
      if (set.contains(e.category)) ++out[v], ++per[e.category.value].first;
    for (const auto& e : a.in_run(v))
      if (set.contains(e.category)) ++in[v], ++per[e.category.value].second;
    for (const auto& [cat, c] : per) rows.push_back(DegreeRow{v, cat, c.first, c.second});
  }
  EXPECT_EQ(t.out_degree, out);
  EXPECT_EQ(t.in_degree, in);
  EXPECT_EQ(t.rows, rows);

  constexpr uint32_t kRounds = 4;
  std::vector<double> hub(n, 1.0), auth(n, 1.0);
  auto norm = [](std::vector<double>& v) {
    double sum = 0.0;
    for (double x : v) sum += x * x;
    const double root = std::sqrt(sum);
    for (double& x : v) x /= root;
  };
  norm(hub);
  norm(auth);
  for (uint32_t r = 0; r < kRounds; ++r) {
    for (uint32_t i = 0; i < n; ++i) {
      double s = 0.0;
      for (const auto& e : a.in_run(i)) s += hub[e.node];
      auth[i] = s;
    }
    norm(auth);
    for (uint32_t i = 0; i < n; ++i) {
      double s = 0.0;
      for (const auto& e : a.out_run(i)) s += auth[e.node];
      hub[i] = s;
    }
    norm(hub);
  }
  const Hits h = hits(a, kRounds);
  EXPECT_EQ(h.authority, auth);
  EXPECT_EQ(h.hub, hub);
}

}  // namespace hubs_test
}  // namespace tarv_activation::algo::hubs
