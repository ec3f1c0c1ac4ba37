// The seeds of a revision delta: what changed in a node's own code, and the
// gained or lost edges a test's reach depends on.
#include <gtest/gtest.h>

#include "code-domain/src/cells/text.h"
#include "code-domain/src/evidence.h"
#include "engine/src/history/tests_for.h"
#include "engine/tests/history_fixture.h"

namespace tarv_engine::tests_for {
namespace history_tests_for_rev_test {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
using tarv_core::NodeId;

void code(history_fixture::GraphBuilder& b, const std::string& text) {
  b.last().cells.push_back(tarv_code_domain::cells::text_cell(tarv_code_domain::cell_type::CODE, text));
}

// Both sides share the nodes that survive; `body` is the method's body and
// `field` a line of the class outside its method.
void side(history_fixture::GraphBuilder& b, const std::string& body, const std::string& field, bool with_test) {
  auto c = b.node(1, nk::CLASS, "C");
  code(b, "class C:\n  def m(): " + body + "\n");
  b.node(2, nk::METHOD, "C::m", std::nullopt, 0, c);
  code(b, "def m(): " + body);
  auto d = b.node(3, nk::CLASS, "D");
  code(b, "class D:\n" + field + "  def n(): pass\n");
  b.node(4, nk::METHOD, "D::n", std::nullopt, 0, d);
  code(b, "def n(): pass");
  if (with_test) b.node(10, nk::FUNCTION, "test_x");
  for (uint64_t id : {11, 20, 21, 41, 50, 51, 60, 61, 71, 80}) b.node(id, nk::FUNCTION, "f" + std::to_string(id));
  b.node(30, nk::MODULE, "test_mod");
  b.node(31, nk::MODULE, "mod");
  b.node(40, nk::FUNCTION, "test_derived");
}

TEST(RevSeeds, OwnCodeAndQualifyingEdges) {
  delta::RevDelta d;
  d.base_sha = "abc123";
  history_fixture::GraphBuilder base, work;
  side(base, "return 1", "", true);
  side(work, "return 2", "  x = 1\n", false);
  base.edge(NodeId(10), NodeId(11), ec::CALLS);
  work.edge(NodeId(20), NodeId(21), ec::CALLS);
  work.edge(NodeId(30), NodeId(31), ec::TESTS);
  work.edge(NodeId(40), NodeId(41), ec::TESTS)
      .cells.push_back(tarv_code_domain::evidence::Evidence("pass:tests").with_rule("calls_into_tested_module").to_cell());
  work.edge(NodeId(50), NodeId(51), ec::TESTS);
  work.edge(NodeId(60), NodeId(61), ec::DEFINES);
  d.base_build.graph = std::move(base.graph);
  d.work_build.graph = std::move(work.graph);
  auto& g = d.delta;
  g.added = {NodeId(80)};
  g.moved = {{NodeId(70), NodeId(71)}};
  g.changed = {NodeId(1), NodeId(2), NodeId(3)};
  g.edges_added = {{NodeId(20), NodeId(21), ec::CALLS},
                   {NodeId(30), NodeId(31), ec::TESTS},
                   {NodeId(40), NodeId(41), ec::TESTS},
                   {NodeId(50), NodeId(51), ec::TESTS},
                   {NodeId(60), NodeId(61), ec::DEFINES}};
  g.edges_removed = {{NodeId(10), NodeId(11), ec::CALLS}};
  // The class whose method alone changed is no seed, the class that gained a
  // field is; a deleted test seeds what it called; module and derived TESTS
  // edges and DEFINES seed nothing.
  EXPECT_EQ(rev_seeds(d), (std::vector<NodeId>{NodeId(80), NodeId(71), NodeId(2), NodeId(3), NodeId(20), NodeId(21),
                                               NodeId(50), NodeId(51), NodeId(11)}));

  auto none = tests_for_delta(delta::RevDelta{{}, "abc123", {}, {}, {}, {}}, {});
  ASSERT_TRUE(none.ok());
  ASSERT_TRUE(none->absence);
  EXPECT_EQ((std::tuple{none->absence->reason, none->absence->query}), (std::tuple{"no_match", "rev abc123"}));
  EXPECT_EQ(none->absence->note,
            "the working tree's change against abc123 changes no node, and no edge the walk follows, in this graph");
}

}  // namespace history_tests_for_rev_test
}  // namespace tarv_engine::tests_for
