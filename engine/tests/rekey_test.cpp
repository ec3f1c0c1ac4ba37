// Re-keying one node of a parse record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "engine/src/pipeline/grafts/rekey.h"

namespace tarv_engine::rekey {
namespace rekey_test {

using tarv_code_domain::FileParse;
using tarv_core::Cell;
using tarv_core::CellPayload;
using tarv_core::NodeId;
using ::testing::ElementsAre;
namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;

tarv_core::Node node(uint64_t id, std::string cell) {
  return tarv_core::Node{NodeId(id), tarv_core::RepoId(1), tarv_core::Confidence::Strong,
                         {Cell{1, CellPayload::text(std::move(cell))}}};
}

// A module (1) holding a class (2) with methods (3, 4) and a function (5),
// a route (6); edges, calls and references around the class.
FileParse sample() {
  FileParse fp;
  for (uint64_t id = 1; id <= 6; ++id) fp.nodes.push_back(node(id, "n" + std::to_string(id)));
  fp.nav.record(NodeId(1), "m", "m", nk::MODULE, std::nullopt);
  fp.nav.record(NodeId(2), "C", "m::C", nk::CLASS, NodeId(1));
  fp.nav.record(NodeId(3), "a", "m::C::a", nk::METHOD, NodeId(2));
  fp.nav.record(NodeId(4), "b", "m::C::b", nk::METHOD, NodeId(2));
  fp.nav.record(NodeId(5), "f", "m::f", nk::FUNCTION, NodeId(1));
  fp.nav.record(NodeId(6), "GET /x", "GET /x", nk::ROUTE, NodeId(1));
  fp.edges.push_back({NodeId(1), NodeId(2), ec::CONTAINS, tarv_core::Confidence::Strong, {}});
  fp.edges.push_back({NodeId(2), NodeId(2), ec::CALLS, tarv_core::Confidence::Strong, {}});
  fp.calls.push_back({NodeId(2), tarv_code_domain::CallQualifier::Bare{"g"}, 3});
  fp.unresolved.push_back({NodeId(2), NodeId(2), tarv_code_domain::CallQualifier::Bare{"h"}, ec::CALLS, 4});
  fp.accessors.insert(NodeId(2));
  return fp;
}

TEST(Rekey, NoOps) {
  FileParse fp = sample();
  rekey_node(fp, NodeId(2), NodeId(2), "other");
  EXPECT_EQ(fp, sample());
  fp.edges.push_back({NodeId(99), NodeId(1), ec::CALLS, tarv_core::Confidence::Strong, {}});
  FileParse before = fp;
  rekey_node(fp, NodeId(99), NodeId(100), "x");  // mentioned by an edge, but no node
  EXPECT_EQ(fp, before);
}

TEST(Rekey, MovesEveryReferenceAndKeepsPlaces) {
  FileParse fp = sample();
  rekey_node(fp, NodeId(2), NodeId(20), "m::C @svc");
  EXPECT_EQ(fp.nodes[1].id, NodeId(20));
  EXPECT_EQ(fp.edges[0].to, NodeId(20));
  EXPECT_EQ(fp.edges[1].from, NodeId(20));
  EXPECT_EQ(fp.edges[1].to, NodeId(20));
  EXPECT_EQ(fp.calls[0].from, NodeId(20));
  EXPECT_EQ(fp.unresolved[0].from, NodeId(20));
  EXPECT_EQ(fp.unresolved[0].from_module, NodeId(20));
  EXPECT_TRUE(fp.accessors.contains(NodeId(20)));
  EXPECT_FALSE(fp.accessors.contains(NodeId(2)));
  const auto& nav = fp.nav;
  EXPECT_EQ(nav.node_qnames.at(NodeId(20)), "m::C @svc");
  EXPECT_EQ(nav.node_names.at(NodeId(20)), "C");
  EXPECT_EQ(nav.node_kinds.at(NodeId(20)), nk::CLASS);
  EXPECT_FALSE(nav.node_qnames.contains(NodeId(2)));
  // The class keeps its place under the module; its methods follow it.
  EXPECT_THAT(nav.children.at(NodeId(1)), ElementsAre(NodeId(20), NodeId(5), NodeId(6)));
  EXPECT_EQ(nav.parents.at(NodeId(3)), NodeId(20));
  EXPECT_THAT(nav.children.at(NodeId(20)), ElementsAre(NodeId(3), NodeId(4)));
  EXPECT_FALSE(nav.children.contains(NodeId(2)));
}

TEST(Rekey, MergesIntoAnExistingNode) {
  FileParse fp = sample();
  // Route 6 moves onto function 5's id: 5 keeps its name, kind and place and
  // takes 6's cells; 6 disappears.
  fp.edges.push_back({NodeId(6), NodeId(5), ec::CALLS, tarv_core::Confidence::Strong, {}});
  rekey_node(fp, NodeId(6), NodeId(5), "GET /x @svc");
  ASSERT_EQ(fp.nodes.size(), 5u);
  EXPECT_THAT(fp.nodes[4].cells, ElementsAre(Cell{1, CellPayload::text("n5")}, Cell{1, CellPayload::text("n6")}));
  EXPECT_EQ(fp.edges.back().from, NodeId(5));
  EXPECT_EQ(fp.nav.node_names.at(NodeId(5)), "f");
  EXPECT_EQ(fp.nav.node_kinds.at(NodeId(5)), nk::FUNCTION);
  EXPECT_EQ(fp.nav.node_qnames.at(NodeId(5)), "GET /x @svc");
  EXPECT_THAT(fp.nav.children.at(NodeId(1)), ElementsAre(NodeId(2), NodeId(5)));
}

TEST(RewriteNodeId, NewIdWithItsOwnParentStays) {
  tarv_code_domain::CodeNav nav;
  nav.record(NodeId(3), "a", "a", nk::METHOD, NodeId(1));
  nav.record(NodeId(4), "b", "b", nk::METHOD, NodeId(2));
  rewrite_node_id(nav, NodeId(3), NodeId(4));
  EXPECT_EQ(nav.parents.at(NodeId(4)), NodeId(2));
  EXPECT_TRUE(nav.children.at(NodeId(1)).empty());
  EXPECT_THAT(nav.children.at(NodeId(2)), ElementsAre(NodeId(4)));
}

// Many moves of one record at once end exactly as the same moves made one
// after another: renames, a merge into an existing node, a move of a parent
// and of its child, a move of an id no node has, a no-op, and chained or
// colliding moves.
TEST(RekeyNodes, EndsAsTheMovesMadeOneByOne) {
  FileParse base = sample();
  base.nodes.push_back(node(6, "n6 again"));
  base.nodes.push_back(node(30, "n30"));
  base.nav.record(NodeId(30), "a2", "m::C::a @svc", nk::METHOD, NodeId(2));
  base.edges.push_back({NodeId(6), NodeId(3), ec::CALLS, tarv_core::Confidence::Strong, {}});
  base.calls.push_back({NodeId(6), tarv_code_domain::CallQualifier::Bare{"k"}, 7});
  base.unresolved.push_back({NodeId(3), NodeId(1), tarv_code_domain::CallQualifier::Bare{"j"}, ec::CALLS, 8});
  base.accessors.insert(NodeId(3));
  using Moves = std::vector<Rekey>;
  for (const Moves& moves : {
           Moves{{NodeId(2), NodeId(20), "m::C @svc"},
                 {NodeId(3), NodeId(30), "m::C::a @svc"},
                 {NodeId(6), NodeId(60), "GET /x @svc"},
                 {NodeId(77), NodeId(70), "none"},
                 {NodeId(4), NodeId(4), "same"},
                 {NodeId(5), NodeId(50), "m::f @svc"}},
           Moves{{NodeId(6), NodeId(5), "GET /x @svc"}, {NodeId(3), NodeId(4), "m::C::b @svc"}},
           Moves{{NodeId(2), NodeId(3), "chain"}, {NodeId(3), NodeId(20), "chain end"}},
           Moves{{NodeId(4), NodeId(40), "one"}, {NodeId(5), NodeId(40), "two"}},
       }) {
    FileParse one_by_one = base, at_once = base;
    for (const Rekey& m : moves) rekey_node(one_by_one, m.old, m.new_id, m.new_qname);
    rekey_nodes(at_once, moves);
    EXPECT_EQ(at_once, one_by_one) << moves.front().new_qname;
  }
}

}  // namespace rekey_test
}  // namespace tarv_engine::rekey
