// The test index: which nodes are test cases, which edges pair modules, and
// the module chain of a node.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code-domain/src/evidence.h"
#include "engine/src/history/test_index.h"
#include "engine/tests/history_fixture.h"

namespace tarv_engine::tests_for {
namespace history_tests_for_index_test {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace cells = tarv_code_domain::cells;
using tarv_core::Cell;
using tarv_core::CellPayload;
using tarv_core::NodeId;

Cell origin(CellPayload p) { return Cell{tarv_code_domain::cell_type::ORIGIN, std::move(p)}; }

void derive(tarv_core::Edge& e) {
  e.cells.push_back(tarv_code_domain::evidence::Evidence("pass:tests").with_rule("calls_into_tested_module").to_cell());
}

TEST(TestIndex, WhatIsATestCase) {
  history_fixture::GraphBuilder b;
  NodeId mod = b.module(1, "t/test_a.py");
  b.last().cells.push_back(cells::to_cell(cells::Origin{{"provenance", "test_fixture"}}));
  NodeId lone = b.node(2, nk::FUNCTION, "t::test_a::test_x", std::nullopt, 0, mod);
  b.last().cells.push_back(cells::to_cell(cells::Origin{{"provenance", "test_fixture"}}));
  NodeId helper = b.node(3, nk::FUNCTION, "t::test_a::helper", std::nullopt, 0, mod);
  b.last().cells.push_back(cells::to_cell(cells::Origin{{"provenance", "test_fixture"}}));
  NodeId helper_with_tests = b.node(4, nk::FUNCTION, "t::test_a::check", std::nullopt, 0, mod);
  b.last().cells.push_back(cells::to_cell(cells::Origin{{"provenance", "test_fixture"}}));
  NodeId plain_tests = b.node(5, nk::METHOD, "src::Spec::run");
  NodeId klass = b.node(6, nk::CLASS, "t::test_a::Suite", std::nullopt, 0, mod);
  b.last().cells.push_back(cells::to_cell(cells::Origin{{"provenance", "test_fixture"}}));
  NodeId target = b.node(7, nk::FUNCTION, "src::f");
  NodeId src_mod = b.module(8, "src.py");
  NodeId derived_only = b.node(9, nk::FUNCTION, "src::g");
  // Marks that do not count.
  NodeId bytes = b.node(10, nk::FUNCTION, "x::bytes");
  b.last().cells.push_back(origin(CellPayload::bytes("{\"provenance\":\"test_fixture\"}")));
  NodeId other = b.node(12, nk::FUNCTION, "x::other");
  b.last().cells.push_back(origin(CellPayload::json("{\"provenance\":\"generated\"}")));
  NodeId not_string = b.node(13, nk::FUNCTION, "x::number");
  b.last().cells.push_back(origin(CellPayload::json("{\"provenance\":1}")));
  NodeId text_mark = b.node(14, nk::FUNCTION, "x::text_mark");
  b.last().cells.push_back(origin(CellPayload::text(" {\"provenance\":\"test_fixture\"}\n")));

  b.edge(lone, helper, ec::CALLS);
  b.edge(lone, helper_with_tests, ec::CALLS);
  b.edge(helper_with_tests, target, ec::TESTS);
  b.edge(helper_with_tests, target, ec::TESTS);
  b.edge(plain_tests, target, ec::TESTS);
  b.edge(mod, src_mod, ec::TESTS);
  derive(b.edge(lone, derived_only, ec::TESTS));
  b.edge(target, target, ec::TESTS);
  b.edge(lone, lone, ec::CALLS);
  const auto& g = b.graph;

  TestIndex ix = TestIndex::build(g);
  struct Case {
    NodeId id;
    bool is_case;
    const char* why;
  } cases[] = {
      {lone, true, "test code nobody in test code calls"},
      {helper, false, "called by test code"},
      {helper_with_tests, true, "called by test code, but has its own TESTS edge"},
      {plain_tests, true, "a TESTS edge makes a case without the mark"},
      {mod, true, "a test module"},
      {klass, false, "a class of test code is never a case"},
      {target, false, "a self TESTS loop adds nothing"},
      {NodeId(99), false, "no kind"},
      {bytes, false, "bytes payload"},
      {other, false, "another provenance"},
      {not_string, false, "a provenance that is not a string"},
      {text_mark, true, "a text payload with white space around the value"},
  };
  for (const Case& c : cases) EXPECT_EQ(ix.is_case(c.id), c.is_case) << c.why;

  EXPECT_EQ(ix.fn_tests.at(target), (std::vector<NodeId>{helper_with_tests, plain_tests}));
  EXPECT_FALSE(ix.fn_tests.contains(derived_only));
  EXPECT_EQ(ix.module_tests.at(src_mod), std::vector<NodeId>{mod});
  const auto& edges = g.repos[0].edges;
  EXPECT_TRUE(ix.is_pairing(edges[5]));   // module to module
  EXPECT_TRUE(ix.is_pairing(edges[6]));   // derived
  EXPECT_FALSE(ix.is_pairing(edges[4]));  // a test function's own TESTS edge
  EXPECT_FALSE(ix.is_pairing(edges[0]));  // CALLS
  EXPECT_EQ(derived_fn_tests(g), (std::set<std::pair<NodeId, NodeId>>{{lone, derived_only}}));
}

// The first evidence cell of a TESTS edge says whether the tests pass
// derived it, however its JSON is spelt.
TEST(TestIndex, DerivedTestsEdgeIsReadFromItsFirstEvidence) {
  auto evidence = [](std::string_view json) { return Cell{tarv_code_domain::cell_type::EVIDENCE, CellPayload::json(json)}; };
  const Cell canonical = tarv_code_domain::evidence::Evidence("pass:tests").with_rule("calls_into_tested_module").to_cell();
  const Cell other = tarv_code_domain::evidence::Evidence("pass:tests").with_rule("named_like_its_test").to_cell();
  struct Case {
    const char* why;
    tarv_core::EdgeCategoryId category;
    std::vector<Cell> cells;
    bool derived;
  };
  const std::vector<Case> cases = {
      {"as the pass writes it", ec::TESTS, {canonical}, true},
      {"spaced", ec::TESTS, {evidence(R"({ "emitter" : "pass:tests", "rule": "calls_into_tested_module" })")}, true},
      {"escaped", ec::TESTS, {evidence(R"({"emitter":"pass\u003atests","rule":"calls_into_tested_module"})")}, true},
      {"another rule", ec::TESTS, {other}, false},
      {"no evidence", ec::TESTS, {}, false},
      {"the first evidence decides", ec::TESTS, {other, canonical}, false},
      {"after another cell", ec::TESTS, {origin(CellPayload::json(R"({"provenance":"x"})")), canonical}, true},
      {"not a TESTS edge", ec::CALLS, {canonical}, false},
  };
  for (const Case& c : cases) {
    tarv_core::Edge e;
    e.category = c.category;
    e.cells = tarv_core::EdgeCells(c.cells.begin(), c.cells.end());
    EXPECT_EQ(is_derived_fn_tests(e), c.derived) << c.why;
  }
}

TEST(TestIndex, ModuleFunctionTestsEdgeIsAPairingThatAddsNothing) {
  history_fixture::GraphBuilder b;
  NodeId mod = b.module(1, "t.py");
  NodeId fn = b.node(2, nk::FUNCTION, "src::f");
  b.edge(mod, fn, ec::TESTS);
  TestIndex ix = TestIndex::build(b.graph);
  EXPECT_TRUE(ix.is_pairing(b.graph.repos[0].edges[0]));
  EXPECT_TRUE(ix.module_tests.empty());
  EXPECT_TRUE(ix.fn_tests.empty());
}

// A graph large enough to be read in many blocks reads as one pass would:
// a node two repository graphs list keeps the later one's kind and parent,
// and the tests of one node are listed in edge order, each once, however
// far apart their edges lie.
TEST(TestIndex, ALargeGraphReadsAsOnePassInGraphOrder) {
  history_fixture::GraphBuilder b;
  NodeId target = b.node(1, nk::FUNCTION, "src::f");
  NodeId mod = b.module(2, "src.py");
  std::vector<NodeId> tests;
  for (uint64_t i = 0; i < 40000; ++i) {
    tests.push_back(b.node(100 + i, nk::FUNCTION, "t::test_" + std::to_string(i), std::nullopt, 0, mod));
    if (i % 3 == 0) b.last().cells.push_back(cells::to_cell(cells::Origin{{"provenance", "test_fixture"}}));
  }
  // Each test twice, the second pass in reverse order, with edges of other
  // categories between them.
  for (NodeId t : tests) {
    b.edge(t, target, ec::TESTS);
    b.edge(t, mod, ec::CALLS);
  }
  for (auto it = tests.rbegin(); it != tests.rend(); ++it) b.edge(*it, target, ec::TESTS);
  b.repo_(2);
  b.node(1, nk::METHOD, "other::f", std::nullopt, 0, tests[5]);
  TestIndex ix = TestIndex::build(b.graph);
  EXPECT_EQ(ix.kind_of(target), nk::METHOD);
  EXPECT_EQ(ix.parents.at(target), tests[5]);
  EXPECT_EQ(ix.fn_tests.at(target), tests);
  EXPECT_EQ(ix.test_fns.size(), tests.size());
  EXPECT_EQ(ix.fixtures.size(), (tests.size() + 2) / 3);
  EXPECT_TRUE(ix.is_case(tests[3]) && ix.is_case(tests[4]));
}

TEST(TestIndex, ModuleChainListsEnclosingModulesNearestFirst) {
  history_fixture::GraphBuilder b;
  NodeId p = b.module(1, "pkg");
  NodeId a = b.node(2, nk::MODULE, "pkg::a", std::nullopt, 0, p);
  NodeId c = b.node(3, nk::CLASS, "pkg::a::C", std::nullopt, 0, a);
  NodeId m = b.node(4, nk::METHOD, "pkg::a::C::m", std::nullopt, 0, c);
  TestIndex ix = TestIndex::build(b.graph);
  EXPECT_EQ(ix.module_chain(m), (ModuleChain{{a, {m, c}}, {p, {m, c, a}}}));
  EXPECT_EQ(ix.module_chain(a), (ModuleChain{{a, {}}, {p, {a}}}));
  // A cycle in the parent map ends at the first repeated node.
  ix.parents[p] = m;
  EXPECT_EQ(ix.module_chain(m).size(), 2u);
}

}  // namespace history_tests_for_index_test
}  // namespace tarv_engine::tests_for
