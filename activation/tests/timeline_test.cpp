#include "activation/src/algo/timeline.h"

#include <deque>
#include <string>

#include <gtest/gtest.h>

#include "activation/tests/graph_fixture.h"

namespace tarv_activation::algo::timeline {
namespace timeline_test {

using delta::DeltaSide;
using delta::Move;
using testing::edge;
using testing::id;

struct Version {
  std::deque<tarv_core::Node> nodes;
  std::deque<tarv_core::Edge> edges;

  Version(std::initializer_list<uint64_t> ns, std::initializer_list<std::pair<uint64_t, uint64_t>> es,
          tarv_core::Confidence c = tarv_core::Confidence::Strong) {
    for (uint64_t n : ns) {
      tarv_core::Node x;
      x.id = id(n);
      nodes.push_back(x);
    }
    for (auto [f, t] : es) edges.push_back(edge(f, t, 4, c));
  }
  DeltaSide side() const {
    DeltaSide s;
    for (const auto& n : nodes) s.nodes.push_back(&n);
    for (const auto& e : edges) s.edges.push_back(&e);
    return s;
  }
};

std::string until(const std::optional<uint32_t>& u) { return u ? std::to_string(*u) : "-"; }

std::string render(const Timeline& t) {
  std::string s;
  for (const auto& e : t.edge_spans)
    s += std::to_string(e.key.from.value) + ">" + std::to_string(e.key.to.value) + "[" + std::to_string(e.since) +
         "," + until(e.until) + ") ";
  s += "|";
  for (const auto& n : t.node_spans) {
    s += " " + std::to_string(n.node.value) + "[" + std::to_string(n.since) + "," + until(n.until) + ")";
    for (const auto& [r, old] : n.ids) s += "@" + std::to_string(r) + ":" + std::to_string(old.value);
  }
  return s + " | revs=" + std::to_string(t.revs) + " moves=" + std::to_string(t.moves_applied) + "/" +
         std::to_string(t.moves_ignored);
}

Timeline build(const std::vector<const Version*>& versions, const std::vector<std::vector<Move>>& moves = {}) {
  TimelineBuilder b(versions[0]->side());
  for (size_t i = 1; i < versions.size(); ++i)
    b.push(versions[i - 1]->side(), versions[i]->side(), i - 1 < moves.size() ? moves[i - 1] : std::vector<Move>{});
  return std::move(b).finish();
}

TEST(Timeline, OneRevision) {
  Version v{{1, 2}, {{1, 2}, {1, 2}}};
  EXPECT_EQ(render(build({&v})), "1>2[0,-) | 1[0,-) 2[0,-) | revs=1 moves=0/0");
}

TEST(Timeline, EdgeGoesAndComesBack) {
  Version with{{1, 2}, {{1, 2}}}, without{{1, 2}, {}};
  Version weak{{1, 2}, {{1, 2}}, tarv_core::Confidence::Weak};
  // Confidence changes open and close nothing.
  EXPECT_EQ(render(build({&with, &weak, &without, &with})), "1>2[0,2) 1>2[3,-) | 1[0,-) 2[0,-) | revs=4 moves=0/0");
}

TEST(Timeline, NodeMovesAndKeepsItsSpan) {
  Version r0{{1, 9}, {{9, 1}}}, r1{{1, 9}, {{9, 1}}}, r2{{2, 9}, {{9, 2}}};
  EXPECT_EQ(render(build({&r0, &r1, &r2}, {{}, {{id(1), id(2)}}})),
            "9>2[0,-) | 2[0,-)@2:1 9[0,-) | revs=3 moves=1/0");
}

TEST(Timeline, RejectedMoveClosesTheOldNode) {
  Version r0{{1, 2}, {}}, r1{{2, 3}, {}};
  EXPECT_EQ(render(build({&r0, &r1}, {{{id(1), id(2)}}})), "| 1[0,1) 2[0,-) 3[1,-) | revs=2 moves=0/1");
}

}  // namespace timeline_test
}  // namespace tarv_activation::algo::timeline
