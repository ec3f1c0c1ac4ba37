#include "activation/src/algo/delta.h"

#include <deque>
#include <string>

#include <gtest/gtest.h>

#include "activation/tests/graph_fixture.h"

namespace tarv_activation::algo::delta {
namespace delta_test {

using tarv_core::Confidence;
using testing::edge;
using testing::id;

constexpr tarv_core::CellTypeId kCode = 1, kDoc = 2;

// Owns the nodes and edges a side borrows.
struct Version {
  std::deque<tarv_core::Node> nodes;
  std::deque<tarv_core::Edge> edges;

  Version& node(uint64_t n, std::string code = "") {
    tarv_core::Node x;
    x.id = id(n);
    if (!code.empty()) x.cells.push_back({kCode, tarv_core::CellPayload::text(code)});
    nodes.push_back(std::move(x));
    return *this;
  }
  Version& link(uint64_t from, uint64_t to, Confidence c = Confidence::Strong) {
    edges.push_back(edge(from, to, 4, c));
    return *this;
  }
  DeltaSide side() const {
    DeltaSide s;
    for (const auto& n : nodes) s.nodes.push_back(&n);
    for (const auto& e : edges) s.edges.push_back(&e);
    return s;
  }
};

std::string render(const GraphDelta& d) {
  auto ids = [](const std::vector<tarv_core::NodeId>& v) {
    std::string s;
    for (auto i : v) s += std::to_string(i.value) + ",";
    return s;
  };
  auto keys = [](const std::vector<EdgeKey>& v) {
    std::string s;
    for (const auto& k : v) s += std::to_string(k.from.value) + ">" + std::to_string(k.to.value) + ",";
    return s;
  };
  std::string s = "+" + ids(d.added) + " -" + ids(d.removed) + " ~" + ids(d.changed) + " >";
  for (const auto& [o, n] : d.moved) s += std::to_string(o.value) + ":" + std::to_string(n.value) + ",";
  s += " e+" + keys(d.edges_added) + " e-" + keys(d.edges_removed) + " e~";
  for (const auto& c : d.edges_changed)
    s += std::to_string(c.key.from.value) + ">" + std::to_string(c.key.to.value) + ":" +
         std::to_string(ordinal(c.before)) + std::to_string(ordinal(c.after)) + ",";
  return s + " ignored=" + std::to_string(d.ignored_moves);
}

GraphDelta diff(const Version& b, const Version& a, std::vector<Move> moves = {},
                std::vector<tarv_core::CellTypeId> cells = {kCode}) {
  return graph_delta(b.side(), a.side(), DeltaOptions{cells, moves});
}

TEST(GraphDelta, NodesEdgesAndContent) {
  Version before, after;
  before.node(1, "a").node(2, "b").node(3).link(1, 2).link(2, 3, Confidence::Weak).link(2, 3).link(1, 3);
  after.node(1, "a").node(2, "b2").node(4).link(1, 2, Confidence::Weak).link(2, 3).link(1, 4);
  EXPECT_EQ(render(diff(before, before)), "+ - ~ > e+ e- e~ ignored=0");
  // Two before edges 2>3 (weak, strong) are one key of confidence strong.
  EXPECT_EQ(render(diff(before, after)), "+4, -3, ~2, > e+1>4, e-1>3, e~1>2:02, ignored=0");
  EXPECT_EQ(render(diff(before, after, {}, {})), "+4, -3, ~ > e+1>4, e-1>3, e~1>2:02, ignored=0");
  EXPECT_EQ(render(diff(before, after, {}, {kDoc})), "+4, -3, ~ > e+1>4, e-1>3, e~1>2:02, ignored=0");
}

TEST(GraphDelta, Moves) {
  struct Case {
    const char* name;
    Version before, after;
    std::vector<Move> moves;
    const char* want;
  };
  auto v = [] { return Version{}; };
  std::vector<Case> cases;
  // A moves to a new id B: its edges follow it.
  cases.push_back({"plain", v().node(1).node(9).link(9, 1), v().node(2).node(9).link(9, 2), {{id(1), id(2)}},
                   "+ - ~ >1:2, e+ e- e~ ignored=0"});
  // B existed before and stays: the move is ignored.
  cases.push_back({"taken", v().node(1).node(2), v().node(2), {{id(1), id(2)}}, "+ -1, ~ > e+ e- e~ ignored=1"});
  cases.push_back({"swap", v().node(1).node(2), v().node(1).node(2), {{id(1), id(2)}, {id(2), id(1)}},
                   "+ - ~ >1:2,2:1, e+ e- e~ ignored=0"});
  // A->B and B->C where C stays: the chain falls link by link.
  cases.push_back({"chain", v().node(1).node(2).node(3), v().node(2).node(3), {{id(1), id(2)}, {id(2), id(3)}},
                   "+ -1, ~ > e+ e- e~ ignored=2"});
  cases.push_back({"repeats", v().node(1).node(5), v().node(2).node(3),
                   {{id(1), id(2)}, {id(1), id(3)}, {id(5), id(2)}, {id(5), id(5)}, {id(7), id(3)}},
                   "+3, -5, ~ >1:2, e+ e- e~ ignored=4"});
  // A target named only by a before edge conflicts too.
  cases.push_back({"edge end", v().node(1).link(4, 2), v().node(2).link(4, 2), {{id(1), id(2)}},
                   "+2, -1, ~ > e+ e- e~ ignored=1"});
  // An edge removed with a moved end is reported with its before ids.
  cases.push_back({"removed", v().node(1).node(9).link(9, 1), v().node(2).node(9), {{id(1), id(2)}},
                   "+ - ~ >1:2, e+ e-9>1, e~ ignored=0"});
  for (auto& c : cases) EXPECT_EQ(render(diff(c.before, c.after, c.moves)), c.want) << c.name;
}

TEST(GraphDelta, MovedAndChanged) {
  Version before, after;
  before.node(1, "x");
  after.node(2, "y");
  EXPECT_EQ(render(diff(before, after, {{id(1), id(2)}})), "+ - ~2, >1:2, e+ e- e~ ignored=0");
}

// Large enough that nodes and edges are read in several pieces: the answer
// is ordered by id and key whatever order the sides list them in, and a node
// listed twice pools its cells across pieces.
TEST(GraphDelta, LargeSidesKeepTheirOrder) {
  constexpr uint64_t kNodes = 20000;
  Version before, after;
  for (uint64_t n = kNodes; n >= 1; --n) {
    before.node(n, "c" + std::to_string(n));
    after.node(n, n % 5000 == 0 ? "new" : "c" + std::to_string(n));
    if (n > 1) before.link(n, n - 1), after.link(n, n - 1, n == 3 ? Confidence::Weak : Confidence::Strong);
  }
  after.node(kNodes + 2, "x").node(kNodes + 1, "y");
  // Node 7 listed again at the end gains a second cell; its first row is
  // the same as before.
  after.node(7, "more");
  // A weak copy of 3>2 listed last joins its key, which stays strong before
  // and is weak after; 9>8 goes.
  before.link(3, 2, Confidence::Weak);
  after.edges.erase(after.edges.begin() + static_cast<std::ptrdiff_t>(kNodes - 9));
  EXPECT_EQ(render(diff(before, after)),
            "+20001,20002, - ~7,5000,10000,15000,20000, > e+ e-9>8, e~3>2:02, ignored=0");
}

TEST(Content, TextCellsOfSelectedTypesSortedOnce) {
  tarv_core::Node a;
  a.id = id(1);
  a.cells = {{kCode, tarv_core::CellPayload::text("z")},
             {kCode, tarv_core::CellPayload::json("\"j\"")},
             {kDoc, tarv_core::CellPayload::text("d")},
             {kCode, tarv_core::CellPayload::text("a")}};
  tarv_core::Node again = a;
  const tarv_core::Node* nodes[] = {&a, &again};
  tarv_core::CellTypeId types[] = {kCode};
  auto c = content(nodes, types);
  ASSERT_EQ(c.size(), 1u);
  ASSERT_NE(content_of(c, id(1)), nullptr);
  EXPECT_EQ(*content_of(c, id(1)), (Content{{kCode, "a"}, {kCode, "z"}}));
}

}  // namespace delta_test
}  // namespace tarv_activation::algo::delta
