#include "activation/src/algo/linkpred.h"

#include <gtest/gtest.h>

#include "activation/tests/graph_fixture.h"

namespace tarv_activation::algo::linkpred {
namespace linkpred_test {

using testing::edge;
using testing::id;
using testing::TestGraph;

Neighbourhoods hoods(const TestGraph& g) {
  return Neighbourhoods::from_adjacency(Adjacency::build_capped(g, CategorySet::all(), kIndexLimit));
}

TEST(LinkPrediction, ScoresOfCommonNeighbours) {
  // A=1, B=2, C=3: A->C twice, C->A, B->C, a self-loop on C.
  Neighbourhoods n = hoods(TestGraph{{1, 2, 3}, {edge(1, 3), edge(1, 3), edge(3, 1), edge(2, 3), edge(3, 3)}});
  EXPECT_EQ(n.offsets, (std::vector<uint64_t>{0, 1, 2, 4}));
  EXPECT_EQ(n.neighbours, (std::vector<uint32_t>{2, 2, 0, 1}));
  std::pair<tarv_core::NodeId, tarv_core::NodeId> pairs[] = {
      {id(1), id(2)}, {id(2), id(1)}, {id(1), id(3)}, {id(1), id(1)}, {id(1), id(9)}};
  auto s = score_pairs(n, pairs);
  EXPECT_EQ(s[0], (PairScore{1443, 500000, 1}));
  EXPECT_EQ(s[1], s[0]);
  for (size_t i = 2; i < 5; ++i) EXPECT_EQ(s[i], PairScore{}) << i;
}

TEST(LinkPrediction, DegreeThreeAndHugeNeighbours) {
  // 1 and 2 share 3 (degree 3: 1, 2, 4) and 5 (degree 2).
  Neighbourhoods n = hoods(TestGraph{{}, {edge(1, 3), edge(2, 3), edge(4, 3), edge(1, 5), edge(5, 2)}});
  EXPECT_EQ(n.score(id(1), id(2)), (PairScore{910 + 1443, 333333 + 500000, 2}));

  // A common neighbour with 1000001 neighbours.
  TestGraph big;
  for (uint64_t i = 0; i < 1000001; ++i) big.edge_list.push_back(edge(10000000, i));
  EXPECT_EQ(hoods(big).score(id(0), id(1)), (PairScore{72, 0, 1}));
}

}  // namespace linkpred_test
}  // namespace tarv_activation::algo::linkpred
