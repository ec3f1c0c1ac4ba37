#include "activation/src/algo/hubs.h"

#include <cmath>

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

}  // namespace hubs_test
}  // namespace tarv_activation::algo::hubs
