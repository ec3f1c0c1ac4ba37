#include <gtest/gtest.h>

#include "engine/src/external/declared.h"
#include "engine/tests/passes_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_engine::external::declared {
namespace external_declared_rules_test {

using namespace tarv_engine::testing_passes;
using Kind = tarv_code_domain::external_inputs::ConstraintKind;

Cell constraints(std::string_view entries) { return Cell{ct::CONSTRAINT, CellPayload::json("[" + std::string(entries) + "]")}; }

std::string report(const MergedGraph& g) {
  tarv_testing::StderrCapture cap;
  report_rules(g);
  return cap.take();
}

TEST(DeclaredRulesTest, FirstCellOfFirstRecordByAscendingNodeId) {
  GraphBuilder b;
  b.repo(1);
  const NodeId x = b.node(nk::MODULE, "x", "app::x");
  const NodeId y = b.node(nk::MODULE, "y", "app::y");
  const auto [low, high] = std::minmax(x, y, [](NodeId a, NodeId c) { return a.value < c.value; });
  b.at(high).cells.push_back(constraints(
      R"({"source":"api","id":"a1","kind":"allow","from":"web","to":"core"},)"
      R"({"source":"api","id":"a2","kind":"allow","from":"web","to":"db"})"));
  b.at(high).cells.push_back(constraints(R"({"source":"api","id":"ignored","kind":"invariant","text":"t"})"));
  b.at(low).cells.push_back(constraints(R"({"source":"api","id":"i1","kind":"invariant","text":"no globals"})"));
  b.repo(1);  // a second record of `low` with its own cell
  b.g.repos.back().nodes.push_back(tarv_core::Node{low, tarv_core::RepoId(1), Confidence::Strong, {}});
  b.g.repos.back().nodes.back().cells.push_back(
      constraints(R"({"source":"api","id":"later","kind":"invariant","text":"t"})"));

  const auto rules = declared_constraints(b.g);
  std::vector<std::pair<NodeId, std::string>> got;
  for (const auto& [id, r] : rules) got.emplace_back(id, r.id);
  EXPECT_EQ(got, (std::vector<std::pair<NodeId, std::string>>{{low, "i1"}, {high, "a1"}, {high, "a2"}}));
  EXPECT_EQ(report(b.g), "[declared] rules=3 (forbid_edge=0 no_cycle=0 invariant=1)\n");
}

TEST(DeclaredRulesTest, ModelRulesAloneReportNothing) {
  GraphBuilder b;
  b.repo(1);
  EXPECT_TRUE(declared_constraints(b.g).empty());
  EXPECT_EQ(report(b.g), "");
  const NodeId root = b.node(nk::PROJECT, "root", "project:.");
  b.at(root).cells.push_back(constraints(
      R"({"source":"overlay","id":"component:web","kind":"component","name":"web","paths":["web"]},)"
      R"({"source":"overlay","id":"layer:top","kind":"layer","name":"top","rank":0,"components":["web"]})"));
  EXPECT_EQ(declared_constraints(b.g).size(), 2u);
  EXPECT_EQ(report(b.g), "");
}

TEST(DeclaredRulesTest, PathsOfRulesFromOtherWritersAreResolved) {
  GraphBuilder b;
  b.repo(1);
  const NodeId billing = b.node(nk::PROJECT, "billing", "project:services/billing");
  b.at(billing).cells.push_back(
      Cell{ct::ORIGIN, CellPayload::json(R"({"label":"billing","path":"services/billing"})")});
  b.at(billing).cells.push_back(constraints(
      R"({"source":"api","id":"f","kind":"forbid_edge","from":"./billing/","to":"web"},)"
      R"({"source":"api","id":"n","kind":"no_cycle","scope":"billing"},)"
      R"({"source":"overlay","id":"o","kind":"no_cycle","scope":"billing"})"));
  tarv_testing::StderrCapture cap;
  const auto rules = declared_constraints(b.g);
  (void)cap.take();
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0].second.kind, (Kind{Kind::ForbidEdge{"services/billing", "web"}}));
  EXPECT_EQ(rules[1].second.kind, (Kind{Kind::NoCycle{"services/billing"}}));
  EXPECT_EQ(rules[2].second.kind, (Kind{Kind::NoCycle{"billing"}}));
}

TEST(DeclaredRulesTest, NormaliseScope) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "."}, {" . ", "."}, {"./", "."}, {"/", "."}, {"./a/b/", "a/b"}, {"././a", "./a"}, {"//a//", "a"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(normalise_scope(in), want) << "'" << in << "'";
}

}  // namespace external_declared_rules_test
}  // namespace tarv_engine::external::declared
