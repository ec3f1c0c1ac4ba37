// The located delta between two hand-made graphs, and reading diff texts.
#include <gtest/gtest.h>

#include "code-domain/src/evidence.h"
#include "engine/src/history/delta.h"
#include "engine/src/history/diff_impact.h"
#include "engine/tests/history_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_engine::delta {
namespace history_delta_test {

namespace ct = tarv_code_domain::cell_type;
namespace ec = tarv_code_domain::edge_category;
namespace nk = tarv_code_domain::node_kind;
using history_fixture::GraphBuilder;
using tarv_core::Confidence;

tarv_core::Cell code(std::string text) { return tarv_core::Cell{ct::CODE, tarv_core::CellPayload::text(std::move(text))}; }

// base: f, g (removed), h; f calls h weakly; a REGION in both.
// work: f with new code, h, k (added); f calls h strongly, f calls k.
struct Sides {
  GraphBuilder base, work;
  Sides() {
    for (GraphBuilder* b : {&base, &work}) {
      b->node(1, nk::FUNCTION, "m::f", "m.go", 2);
      b->node(3, nk::FUNCTION, "m::h", "m.go", 9);
      b->last().cells.push_back(code("func h() {}"));
      b->node(90, nk::REGION, "region");
      b->edge(tarv_core::NodeId(90), tarv_core::NodeId(1), ec::CONTAINS);
    }
    base.find(tarv_core::NodeId(1)).cells.push_back(code("func f() { h() }"));
    work.find(tarv_core::NodeId(1)).cells.push_back(code("func f() { h(); k() }"));
    base.node(2, nk::FUNCTION, "m::g", "old.go", 4);
    base.edge(tarv_core::NodeId(1), tarv_core::NodeId(3), ec::CALLS, Confidence::Weak);
    work.node(4, nk::FUNCTION, "m::k", "m.go", 12);
    work.edge(tarv_core::NodeId(1), tarv_core::NodeId(3), ec::CALLS, Confidence::Strong)
        .cells.push_back(tarv_code_domain::evidence::Evidence("parser:go").at("m.go", 0).to_cell());
    work.edge(tarv_core::NodeId(1), tarv_core::NodeId(4), ec::CALLS);
  }
};

TEST(LocateDelta, RowsOfEachChange) {
  Sides s;
  tarv_testing::StderrCapture cap;
  LocatedDelta d = locate_delta(s.base.graph, s.work.graph, {});
  EXPECT_EQ(d.regions_excluded, 1u);
  std::vector<std::string> rows;
  for (const DeltaNode& n : d.nodes) rows.push_back(n.change + " " + n.qname + " " + n.side + " " + n.file.value_or("-"));
  EXPECT_EQ(rows, (std::vector<std::string>{"added m::k after m.go", "modified m::f after m.go",
                                            "removed m::g before old.go"}));
  EXPECT_EQ(d.nodes[2].line, 5);
  EXPECT_FALSE(d.nodes[1].before_id.has_value());

  std::vector<std::string> edges;
  for (const DeltaEdge& e : d.edges)
    edges.push_back(e.change + " " + e.from_qname + "->" + e.to_qname + " " + e.confidence + " " +
                    e.was_confidence.value_or("-"));
  EXPECT_EQ(edges, (std::vector<std::string>{"added m::f->m::k strong -", "reconfidenced m::f->m::h strong weak"}));
  const DeltaEdge& re = d.edges[1];
  EXPECT_EQ(re.site_file, "m.go");
  EXPECT_EQ(re.site_line, 1);
  EXPECT_EQ(re.basis, "site");
  EXPECT_EQ(re.emitter, "parser:go");
  EXPECT_FALSE(d.edges[0].basis.has_value());

  tarv_core::json::Writer w;
  write_delta_node(w, d.nodes[2]);
  EXPECT_EQ(w.take(), R"({"change":"removed","id":2,"before_id":null,"qname":"m::g","before_qname":null,)"
                      R"("kind":"FUNCTION","file":"old.go","line":5,"side":"before"})");
}

TEST(LocateDelta, NoChangeAndSchemaFieldsAsJson) {
  Sides s;
  tarv_testing::StderrCapture cap;
  LocatedDelta same = locate_delta(s.work.graph, s.work.graph, {});
  EXPECT_TRUE(same.nodes.empty());
  EXPECT_TRUE(same.edges.empty());
  EXPECT_EQ(same.regions_excluded, 1u);

  GraphBuilder a, b;
  a.node(7, nk::STRUCT, "m::T", "t.go");
  a.last().cells.push_back({ct::SCHEMA_FIELDS, tarv_core::CellPayload::json(R"(["id"])")});
  b.node(7, nk::STRUCT, "m::T", "t.go");
  b.last().cells.push_back({ct::SCHEMA_FIELDS, tarv_core::CellPayload::json(R"(["id","name"])")});
  LocatedDelta d = locate_delta(a.graph, b.graph, {});
  ASSERT_EQ(d.nodes.size(), 1u);
  EXPECT_EQ(d.nodes[0].change, "modified");
  SideParts parts = side_parts(b.graph);
  ASSERT_EQ(parts.copies.size(), 1u);
  EXPECT_TRUE(parts.copies[0].cells[0].payload.is_text());
  EXPECT_EQ(side(b.graph, parts).nodes.size(), 1u);
}

}  // namespace history_delta_test
}  // namespace tarv_engine::delta

namespace tarv_engine::diff_impact {
namespace history_delta_test {

namespace nk = tarv_code_domain::node_kind;

std::string item_text(const std::vector<DiffItem>& items) {
  std::string out;
  for (const auto& i : items) out += i.file + (i.signal ? "+" : "-") + ";";
  return out;
}

TEST(DiffItems, ReadsDiffsAndFileLists) {
  const std::pair<std::string, std::string> cases[] = {
      {"src/a.py\nMakefile\n\n  lib/b.go  \r\n", "src/a.py+;lib/b.go+;"},
      {"--- a/x.py\n+++ b/x.py\n@@ -1,2 +1 @@\n-gone\n keep\n", "x.py-;"},
      {"--- a/x.py\n+++ /dev/null\n@@ -1 +0,0 @@\n-gone\n", "x.py-;"},
      {"+++ /dev/null\n@@ -1 +0,0 @@\n-gone\n", ""},
      {"+++ b/src/a.py\t2024-01-01 10:00\n@@ -1 +1,2 @@\n x\n+y", "src/a.py+;"},
      {"+++ b/a.py\n+x\n+++ b/a.py\n-y\n", "a.py+;a.py-;"},
      {"--- \"a/caf\\303\\251.py\"\n+++ \"b/caf\\303\\251.py\"\n@@ -1 +1 @@\n+x\n", "caf\u00e9.py+;"},
      {"--- \"a/caf\\303\\251.py\"\n+++ /dev/null\n@@ -1 +0,0 @@\n-x\n", "caf\u00e9.py-;"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(item_text(diff_items(text)), want) << text;
  auto items = diff_items("+++ b/a.py\n@@ -1 +1,2 @@\n+x\n--- a/b.py\n");
  EXPECT_EQ(items[0].signal, "+++ b/a.py\n@@ -1 +1,2 @@\n+x\n--- a/b.py\n");
}

TEST(DiffImpactText, SeedsModulesAndAbsence) {
  history_fixture::GraphBuilder b;
  auto m = b.module(1, "m.py");
  b.node(2, nk::FUNCTION, "m::f", "m.py", 3, m);
  b.module(3, "solo.py");
  answers::Locator locator(b.graph);
  auto seeds = seed_list(locator, {tarv_core::NodeId(1), tarv_core::NodeId(2), tarv_core::NodeId(3)});
  ASSERT_EQ(seeds.size(), 2u);
  EXPECT_EQ(seeds[0].first, "m::f");
  EXPECT_EQ(seeds[1].first, "solo.py");

  tarv_testing::StderrCapture cap;
  DiffImpact d = diff_impact_from_diff(b.graph, "--- a/x.py\n+++ b/x.py\n@@ -1 +0,0 @@\n-x\n", {});
  EXPECT_TRUE(d.changed.empty());
  EXPECT_EQ(d.unresolved_diff_files, std::vector<std::string>{"x.py"});
  ASSERT_TRUE(d.impact.absence.has_value());
  EXPECT_EQ(d.impact.absence->query, "diff: x.py");
  EXPECT_EQ(d.impact.absence->note,
            "the diff resolved to no node: no added line of x.py sits in a node of this graph (a deletion-only hunk, "
            "a deleted file, or a file tarv does not parse)");
  EXPECT_NE(cap.take().find("[diff-impact] mode=diff base=- changed=0 seeds=0 impact=0 edges +0 -0 "
                            "unresolved_files=1"),
            std::string::npos);
  DiffImpact empty = diff_impact_from_diff(b.graph, "", {});
  EXPECT_EQ(empty.impact.absence->query, "diff");
  EXPECT_EQ(empty.impact.absence->note, "the diff resolved to no node");
}

}  // namespace history_delta_test
}  // namespace tarv_engine::diff_impact
