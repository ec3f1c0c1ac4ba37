#include "activation/src/algo/cycles.h"

#include <algorithm>
#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "activation/tests/graph_fixture.h"

namespace tarv_activation::algo::cycles {
namespace cycles_test {

using testing::edge;
using testing::id;
using testing::ids;
using testing::TestGraph;

Adjacency adj(const TestGraph& g) { return Adjacency::build_capped(g, CategorySet::all(), kIndexLimit); }

std::string render(const std::vector<Hop>& hops) {
  std::string s;
  for (const auto& h : hops) s += std::to_string(h.from.value) + ">" + std::to_string(h.to.value) + " ";
  return s;
}

TEST(StronglyConnected, Cases) {
  EXPECT_TRUE(strongly_connected(adj(TestGraph{{1, 2, 3}, {edge(1, 2), edge(2, 3), edge(1, 3)}})).empty());
  // a=30, b=40, c=10, d=20: components sorted within and by smallest member.
  auto two = strongly_connected(adj(TestGraph{{30, 40, 10, 20}, {edge(30, 40), edge(40, 30), edge(10, 20), edge(20, 10)}}));
  EXPECT_EQ(two, (std::vector<Component>{ids({10, 20}), ids({30, 40})}));
  auto loop = strongly_connected(adj(TestGraph{{5, 6}, {edge(5, 5), edge(5, 6)}}));
  EXPECT_EQ(loop, (std::vector<Component>{ids({5})}));
  EXPECT_EQ(render(witness_cycle(adj(TestGraph{{5, 6}, {edge(5, 5), edge(5, 6)}}), loop[0], id(5))), "5>5 ");
}

TEST(StronglyConnected, DeepCycleUsesNoRecursion) {
  TestGraph g;
  constexpr uint64_t n = 300000;
  for (uint64_t i = 0; i < n; ++i) g.edge_list.push_back(edge(i, (i + 1) % n));
  auto comps = strongly_connected(adj(g));
  ASSERT_EQ(comps.size(), 1u);
  EXPECT_EQ(comps[0].size(), n);
}

// With `padding`, the graph also holds a long acyclic chain, so that the
// component is a small part of the adjacency (the search then keeps state
// for the members alone); the answers must not change.
TestGraph padded(TestGraph g, bool padding) {
  if (!padding) return g;
  for (uint64_t i = 1000; i < 1100; ++i) {
    g.nodes.push_back(id(i));
    g.edge_list.push_back(edge(i, i + 1));
  }
  g.edge_list.push_back(edge(1100, 1));
  g.edge_list.push_back(edge(2, 1000));
  return g;
}

TEST(WitnessCycle, ShortestThroughStartInsideTheComponent) {
  for (bool padding : {false, true}) {
    SCOPED_TRACE(padding ? "padded" : "bare");
    // a=1, b=2, c=3: a->b, b->c, c->a, a->c, c->b. Shortest through a: a->c->a.
    Adjacency a = adj(padded(TestGraph{{1, 2, 3}, {edge(1, 2), edge(2, 3), edge(3, 1), edge(1, 3), edge(3, 2)}}, padding));
    EXPECT_EQ(render(witness_cycle(a, ids({1, 2, 3}), id(1))), "1>3 3>1 ");
    EXPECT_EQ(render(witness_cycle(a, ids({3, 2, 1, 2}), id(2))), "2>3 3>2 ");
    // Restricted to {1, 2}: no cycle through 1 uses only those members.
    EXPECT_EQ(render(witness_cycle(a, ids({1, 2}), id(1))), "");
    // Members unknown to the adjacency are ignored.
    EXPECT_EQ(render(witness_cycle(a, ids({1, 3, 77}), id(3))), "3>1 1>3 ");
    // A start outside the given component, or unknown, gives nothing.
    Adjacency b = adj(padded(TestGraph{{1, 2, 3, 4}, {edge(1, 2), edge(2, 1), edge(3, 4), edge(4, 3)}}, padding));
    EXPECT_TRUE(witness_cycle(b, ids({1, 2}), id(3)).empty());
    EXPECT_TRUE(witness_cycle(b, ids({1, 2}), id(99)).empty());
    EXPECT_EQ(render(witness_cycle(b, ids({3, 4}), id(4))), "4>3 3>4 ");
  }
}

// Small random graphs: the components are the sets of mutually reachable
// nodes (a single node only with a loop to itself), and every member's
// witness is a closed walk of real edges as short as any cycle through it.
TEST(StronglyConnected, AgreesWithReachabilityOnRandomGraphs) {
  std::mt19937 rng(11);
  for (int round = 0; round < 2000; ++round) {
    SCOPED_TRACE(round);
    const uint32_t n = 1 + rng() % 9;
    // Ids run against insertion order, so adjacency numbering differs from it.
    auto node = [&](uint32_t i) { return uint64_t{10} * (n - i); };
    TestGraph g;
    for (uint32_t i = 0; i < n; ++i) g.nodes.push_back(id(node(i)));
    std::vector<std::vector<bool>> step(n, std::vector<bool>(n, false));
    for (uint32_t k = 0, m = rng() % (2 * n + 1); k < m; ++k) {
      const uint32_t a = rng() % n, b = rng() % n;
      g.edge_list.push_back(edge(node(a), node(b)));
      step[a][b] = true;
    }
    auto reach = step;
    for (uint32_t k = 0; k < n; ++k)
      for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < n; ++j)
          if (reach[i][k] && reach[k][j]) reach[i][j] = true;
    std::set<Component> want;
    for (uint32_t i = 0; i < n; ++i) {
      if (!reach[i][i]) continue;
      Component c;
      for (uint32_t j = 0; j < n; ++j)
        if (j == i || (reach[i][j] && reach[j][i])) c.push_back(id(node(j)));
      std::sort(c.begin(), c.end());
      want.insert(c);
    }
    const Adjacency a = adj(g);
    const std::vector<Component> got = strongly_connected(a);
    EXPECT_EQ(std::set<Component>(got.begin(), got.end()), want);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 1; i < got.size(); ++i) EXPECT_LT(got[i - 1].front(), got[i].front());
    for (const Component& c : got) {
      ASSERT_TRUE(std::is_sorted(c.begin(), c.end()));
      for (tarv_core::NodeId start : c) {
        const uint32_t s = n - static_cast<uint32_t>(start.value / 10);
        std::vector<int> dist(n, -1);
        std::vector<uint32_t> queue{s};
        dist[s] = 0;
        int shortest = -1;
        for (size_t h = 0; h < queue.size() && shortest < 0; ++h)
          for (uint32_t j = 0; j < n && shortest < 0; ++j) {
            if (!step[queue[h]][j]) continue;
            if (j == s) shortest = dist[queue[h]] + 1;
            if (dist[j] < 0) {
              dist[j] = dist[queue[h]] + 1;
              queue.push_back(j);
            }
          }
        const std::vector<Hop> w = witness_cycle(a, c, start);
        ASSERT_EQ(static_cast<int>(w.size()), shortest);
        EXPECT_EQ(w.front().from, start);
        EXPECT_EQ(w.back().to, start);
        for (size_t i = 0; i < w.size(); ++i) {
          if (i) {
            EXPECT_EQ(w[i].from, w[i - 1].to);
          }
          EXPECT_TRUE(step[n - w[i].from.value / 10][n - w[i].to.value / 10]);
        }
      }
    }
  }
}

}  // namespace cycles_test
}  // namespace tarv_activation::algo::cycles
