#include "activation/src/algo/reach.h"

#include <string>

#include <gtest/gtest.h>

#include "activation/tests/graph_fixture.h"

namespace tarv_activation::algo::reach {
namespace reach_test {

using testing::edge;
using testing::id;
using testing::ids;
using testing::TestGraph;

std::string render(const std::vector<Reached>& r) {
  std::string s;
  for (const auto& x : r)
    s += std::to_string(x.node.value) + "@" + std::to_string(x.depth) + "<" + std::to_string(x.parent.value) + ":" +
         std::to_string(x.category.value) + " ";
  return s;
}

Adjacency adj(const TestGraph& g) { return Adjacency::build_capped(g, CategorySet::all(), kIndexLimit); }

TEST(Bfs, Cases) {
  // Diamond 1->2, 1->3, 2->4, 3->4, plus 5->1 (points at the seed) and 4->6.
  TestGraph diamond{{1, 2, 3, 4, 5, 6},
                    {edge(1, 2), edge(1, 3, 6), edge(2, 4), edge(3, 4), edge(5, 1, 7), edge(4, 6)}};
  Adjacency a = adj(diamond);
  struct Case {
    std::vector<tarv_core::NodeId> seeds;
    Walk walk;
    uint64_t depth;
    const char* want;
  };
  Case cases[] = {
      {ids({1}), Walk::Forward, 0, ""},
      {ids({1}), Walk::Forward, 1, "2@1<1:4 3@1<1:6 "},
      {ids({1}), Walk::Forward, 2, "2@1<1:4 3@1<1:6 4@2<2:4 "},
      {ids({1}), Walk::Both, 1, "2@1<1:4 3@1<1:6 5@1<1:7 "},
      {ids({4}), Walk::Backward, 5, "2@1<4:4 3@1<4:4 1@2<2:4 5@3<1:7 "},
      // a seed that neighbours another seed is never reported; repeats and
      // unknown seeds are ignored
      {ids({1, 2, 99, 1}), Walk::Forward, 1, "3@1<1:6 4@1<2:4 "},
      {ids({99}), Walk::Both, 3, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(render(bfs(a, c.seeds, c.walk, c.depth)), c.want);
}

TEST(Bfs, SelfLoopWithBothIsTakenOnce) {
  Adjacency a = adj(TestGraph{{1, 2}, {edge(1, 1), edge(2, 1), edge(1, 2)}});
  EXPECT_EQ(render(bfs(a, ids({1}), Walk::Both, 1)), "2@1<1:4 ");
}

TEST(ReachableBy, Cases) {
  // 1->2->3 (sink 3), 4->5, 3->1 makes 3 lie on a cycle.
  Adjacency a = adj(TestGraph{{1, 2, 3, 4, 5}, {edge(1, 2), edge(2, 3), edge(4, 5), edge(3, 1)}});
  struct Case {
    std::vector<tarv_core::NodeId> sources;
    uint64_t depth;
    uint64_t sink;
    std::vector<tarv_core::NodeId> want;
  };
  Case cases[] = {
      {ids({1, 4, 2}), 5, 3, ids({1, 2})},
      {ids({1, 4, 1}), 5, 3, ids({1, 1})},
      {ids({1, 2}), 1, 3, ids({2})},  // 1 is two edges away
      {ids({3, 1}), 5, 3, ids({1})},  // the sink is never reported
      {ids({1}), 0, 3, {}},
      {{}, 5, 3, {}},
      {ids({1}), 5, 99, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(reachable_by(a, id(c.sink), c.sources, c.depth), c.want);
}

}  // namespace reach_test
}  // namespace tarv_activation::algo::reach
