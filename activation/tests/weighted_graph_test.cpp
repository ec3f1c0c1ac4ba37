#include "activation/src/algo/community/weighted_graph.h"

#include <string>

#include <gtest/gtest.h>

#include "activation/src/profile.h"
#include "activation/tests/graph_fixture.h"

namespace tarv_activation::algo::community {
namespace weighted_graph_test {

using testing::edge;
using testing::id;
using testing::TestGraph;

constexpr tarv_core::EdgeCategoryId kImports = 3, kCalls = 4, kContains = 2;

// "node: neighbour/weight ... | loop strength" per node.
std::string render(const WeightedGraph& g) {
  std::string s;
  for (uint32_t i = 0; i < g.node_count(); ++i) {
    s += std::to_string(g.ids[i].value) + ":";
    for (const auto& e : g.run(i)) s += " " + std::to_string(e.neighbour) + "/" + std::to_string(e.weight);
    s += " |" + std::to_string(g.self_loops[i]) + " " + std::to_string(g.strength[i]) + "; ";
  }
  return s + "total=" + std::to_string(g.total);
}

WeightedGraph code(const TestGraph& g) {
  return from_source(g, profile::code_tables().community_weight_list());
}

TEST(WeightTable, FirstEntryPerCategoryThenZerosDropped) {
  auto t = weight_table({{4, 2}, {3, 0}, {4, 9}, {1, 5}, {3, 7}});
  EXPECT_EQ(t, (std::vector<CategoryWeight>{{1, 5}, {4, 2}}));
}

TEST(FromSource, Cases) {
  // Listed out of id order; CALLS 30->10 and IMPORTS 10->30 merge into 5;
  // a CONTAINS edge (weight 0) brings neither weight nor its unlisted end.
  EXPECT_EQ(render(code(TestGraph{{30, 20, 10}, {edge(30, 10, kCalls), edge(10, 30, kImports), edge(20, 99, kContains)}})),
            "10: 2/5 |0 5; 20: |0 0; 30: 0/5 |0 5; total=10");
  // A self edge of weight 4.
  EXPECT_EQ(render(code(TestGraph{{7}, {edge(7, 7, kCalls)}})), "7: |8 8; total=8");
  WeightedGraph g = code(TestGraph{{30, 20, 10}, {}});
  EXPECT_EQ(g.total, 0u);
  EXPECT_EQ(index_of(g, id(30)), 2u);
  EXPECT_FALSE(index_of(g, id(31)).has_value());
}

TEST(FromDenseEdges, SameGraphAsTheView) {
  // Parallel edges both ways, a loop, a weightless category, an isolated
  // node, many runs with several neighbours; then an end beyond n, which
  // the view brings in as a node of its own.
  std::vector<tarv_core::Edge> edges = {edge(3, 0, kCalls), edge(0, 3, kImports), edge(2, 2, kCalls),
                                        edge(1, 4, kContains)};
  for (uint64_t i = 0; i < 200; ++i) edges.push_back(edge((i * 7) % 50 + 5, (i * 13) % 50 + 5, i % 2 ? kCalls : kImports));
  auto view = [&] {
    TestGraph v;
    for (uint64_t i = 0; i < 55; ++i) v.nodes.push_back(id(i));
    v.edge_list = edges;
    return v;
  };
  auto weights = profile::code_tables().community_weight_list();
  // The same edges as bare numbered pairs build the same graph.
  auto dense = [&] {
    std::vector<DenseEdge> out;
    for (const tarv_core::Edge& e : edges)
      out.push_back(DenseEdge{static_cast<uint32_t>(e.from.value), static_cast<uint32_t>(e.to.value), e.category});
    return out;
  };
  EXPECT_EQ(render(from_dense_edges(55, edges, weights)), render(code(view())));
  EXPECT_EQ(render(from_dense_edges(55, std::span<const DenseEdge>(dense()), weights)), render(code(view())));
  edges.push_back(edge(1, 70, kCalls));
  EXPECT_EQ(render(from_dense_edges(55, edges, weights)), render(code(view())));
  EXPECT_EQ(render(from_dense_edges(55, std::span<const DenseEdge>(dense()), weights)), render(code(view())));
  EXPECT_EQ(from_dense_edges(56, edges, weights).node_count(), 57u);
}

// Over many blocks of nodes the runs close up in node order: the same
// graph as the view's.
TEST(FromDenseEdges, ManyBlocksSameGraphAsTheView) {
  constexpr uint64_t n = 40000;
  TestGraph v;
  for (uint64_t i = 0; i < n; ++i) v.nodes.push_back(id(i));
  std::vector<DenseEdge> dense;
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t to = (i * 7919 + 11) % n;
    v.edge_list.push_back(edge(i, to, kCalls));
    v.edge_list.push_back(edge(to, i, i % 3 ? kImports : kContains));
    if (i % 4 == 0) v.edge_list.push_back(edge(i, i, kCalls));
  }
  for (const tarv_core::Edge& e : v.edge_list)
    dense.push_back(DenseEdge{static_cast<uint32_t>(e.from.value), static_cast<uint32_t>(e.to.value), e.category});
  const auto weights = profile::code_tables().community_weight_list();
  EXPECT_EQ(render(from_dense_edges(n, std::span<const DenseEdge>(dense), weights)), render(code(v)));
}

TEST(FromPairs, DropsZeroWeightsAndOutOfRangeEnds) {
  WeightedPair pairs[] = {{2, 0, 5}, {0, 2, 1}, {1, 1, 0}, {0, 3, 7}};
  EXPECT_EQ(render(from_pairs(3, pairs)), "0: 2/6 |0 6; 1: |0 0; 2: 0/6 |0 6; total=12");
  WeightedPair huge[] = {{0, 1, UINT64_MAX}, {1, 0, 5}};
  EXPECT_EQ(from_pairs(2, huge).entries[0].weight, UINT64_MAX);
}

TEST(FromPairs, TooManyNodes) {
  ::testing::internal::CaptureStderr();
  WeightedGraph g = from_pairs(4294967296ull, {});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[algo] community view: more than 4294967295 nodes - u32 index limit, returning an empty view\n");
  EXPECT_EQ(g.node_count(), 0u);
  EXPECT_EQ(g.offsets, std::vector<uint32_t>{0});
}

TEST(Quotient, OnePartAndIdentity) {
  WeightedPair pairs[] = {{0, 1, 2}, {1, 2, 3}, {2, 2, 1}};
  WeightedGraph g = from_pairs(3, pairs);
  uint32_t one[] = {0, 0, 0};
  EXPECT_EQ(render(quotient(g, one, 1)), "0: |12 12; total=12");
  uint32_t identity[] = {0, 1, 2};
  EXPECT_EQ(render(quotient(g, identity, 3)), render(g));
  // Nodes without a part entry, or with a part beyond k, are left out.
  uint32_t partial[] = {0, 5};
  EXPECT_EQ(render(quotient(g, partial, 1)), "0: |0 0; total=0");
}

TEST(Neighbours, OutsideTheGraphIsAnError) {
  WeightedPair pairs[] = {{0, 1, 2}};
  WeightedGraph g = from_pairs(2, pairs);
  ASSERT_TRUE(neighbours(g, 1).ok());
  EXPECT_EQ(neighbours(g, 1)->size(), 1u);
  EXPECT_FALSE(neighbours(g, 2).ok());
}

}  // namespace weighted_graph_test
}  // namespace tarv_activation::algo::community
