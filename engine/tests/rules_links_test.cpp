// The file links behind the co-change gap audit, and the audit itself.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine/src/rules/cochange_audit.h"
#include "engine/src/rules/gaps.h"
#include "engine/src/answers/file_links.h"
#include "engine/tests/passes_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_engine::gaps {
namespace rules_links_test {

using testing_passes::GraphBuilder;
using tarv_core::NodeId;
namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;
const tarv_core::RepoId kRepo(1);

TEST(FileLinksForGaps, OnlyFilelessNodesBridgeAndAtMostTwo) {
  GraphBuilder b;
  NodeId a = b.node(nk::FUNCTION, "a", "m::a", "a.go");
  NodeId bn = b.node(nk::FUNCTION, "b", "m::b", "b.go");
  NodeId c = b.node(nk::FUNCTION, "c", "m::c", "c.go");
  NodeId d = b.node(nk::FUNCTION, "d", "m::d", "d.go");
  NodeId e = b.node(nk::FUNCTION, "e", "m::e", "e.go");
  NodeId mid = b.node(nk::FUNCTION, "f", "m::f", "mid.go");
  NodeId hub = b.node(nk::ENDPOINT, "ep", "endpoint:GET:/x", std::nullopt);
  NodeId x1 = b.node(nk::ENDPOINT, "x1", "x1", std::nullopt);
  NodeId x2 = b.node(nk::ENDPOINT, "x2", "x2", std::nullopt);
  NodeId x3 = b.node(nk::ENDPOINT, "x3", "x3", std::nullopt);
  NodeId bad = b.node(nk::FUNCTION, "g", "m::g", std::nullopt);
  b.at(bad).cells.push_back({ct::POSITION, tarv_core::CellPayload::json("{\"file\":\"g.go\"} trailing")});
  auto& edges = b.g.repos[0].edges;
  edges.push_back(GraphBuilder::edge(a, bn, ec::CALLS));        // a - b direct
  edges.push_back(GraphBuilder::edge(a, hub, ec::CALLS));       // a - hub - c bridged
  edges.push_back(GraphBuilder::edge(c, hub, ec::HANDLED_BY));
  edges.push_back(GraphBuilder::edge(d, mid, ec::CALLS));       // d - mid(file) - e: not crossed
  edges.push_back(GraphBuilder::edge(mid, e, ec::CALLS));
  edges.push_back(GraphBuilder::edge(d, bn, ec::CONTAINS));     // structural: ignored
  edges.push_back(GraphBuilder::edge(e, x1, ec::CALLS));        // four edges through three fileless nodes
  edges.push_back(GraphBuilder::edge(x1, x2, ec::CALLS));
  edges.push_back(GraphBuilder::edge(x2, x3, ec::CALLS));
  edges.push_back(GraphBuilder::edge(x3, c, ec::CALLS));
  auto index = cochange::FileLinks::build(b.g);
  using cochange::LinkClass;
  struct Case {
    const char *from, *to;
    LinkClass want;
  } cases[] = {
      {"a.go", "b.go", LinkClass::Direct},   {"a.go", "c.go", LinkClass::Bridged},
      {"d.go", "e.go", LinkClass::Unlinked}, {"d.go", "b.go", LinkClass::Unlinked},
      {"e.go", "c.go", LinkClass::Unlinked}, {"a.go", "a.go", LinkClass::Direct},
      {"a.go", "nowhere.go", LinkClass::Unlinked}, {"g.go", "a.go", LinkClass::Unlinked},
  };
  for (const Case& c : cases) EXPECT_EQ(index.link(kRepo, c.from, c.to), c.want) << c.from << " " << c.to;
  EXPECT_EQ(index.link(tarv_core::RepoId(2), "a.go", "b.go"), LinkClass::Unlinked);
}

tarv_core::Edge cochange(NodeId a, NodeId b, std::optional<std::string> attn) {
  tarv_core::Edge e{a, b, ec::CO_CHANGES, tarv_core::Confidence::Weak, {}};
  if (attn) e.cells.push_back({ct::ATTN, tarv_core::CellPayload::json(*attn)});
  return e;
}

TEST(CochangeAudit, UnlinkedPairsBecomeRows) {
  GraphBuilder b;
  NodeId py = b.node(nk::MODULE, "a", "a", "a.py");
  NodeId ts = b.node(nk::MODULE, "b", "b", "b.ts");
  NodeId y1 = b.node(nk::MODULE, "c", "c", "c.yaml");
  NodeId mk = b.node(nk::MODULE, "mk", "mk", "Makefile");
  NodeId y2 = b.node(nk::MODULE, "d", "d", "d.yaml");
  NodeId l1 = b.node(nk::MODULE, "l1", "l1", "l1.go");
  NodeId l2 = b.node(nk::MODULE, "l2", "l2", "l2.go");
  auto& edges = b.g.repos[0].edges;
  edges.push_back(cochange(ts, py, "{\"cochanges\":3,\"ratio_permille\":500,\"window_commits\":9}"));
  edges.push_back(cochange(py, ts, "{\"cochanges\":5,\"ratio_permille\":734,\"window_commits\":9}"));
  edges.push_back(cochange(y1, y2, std::nullopt));
  edges.push_back(cochange(y1, mk, "{\"cochanges\":1,\"ratio_permille\":1,\"window_commits\":9}"));
  edges.push_back(cochange(l1, l2, "{\"cochanges\":9,\"ratio_permille\":1,\"window_commits\":9}"));
  edges.push_back(GraphBuilder::edge(l1, l2, ec::CALLS));
  edges.push_back(cochange(py, py, std::nullopt));
  tarv_testing::StderrCapture cap;
  auto rows = collect_rows(b.g, {}, std::vector<std::string_view>{"cochange_no_edge"}, {});
  std::string err = cap.take();
  std::vector<std::string> got;
  for (const GapRow& r : rows) got.push_back(fmt::format("{} | {}", r.file.value_or("-"), r.detail));
  std::vector<std::string> want = {
      "a.py | with=b.ts (b); cochanges=5; ratio_permille=734; languages=python,typescript; cross_language",
      "Makefile | with=c.yaml (c); cochanges=1; ratio_permille=1; languages=?,?; cross_language",
      "c.yaml | with=d.yaml (d); cochanges=0; ratio_permille=0; languages=?,?",
  };
  EXPECT_EQ(got, want);
  EXPECT_NE(err.find("[cochange] pairs=4 linked=1 gaps=3 (direct=1 bridged=0) surface=gaps"), std::string::npos)
      << err;
}

TEST(CochangeAudit, NoHistoryEdgesPrintsZeros) {
  GraphBuilder b;
  b.node(nk::MODULE, "a", "a", "a.py");
  tarv_testing::StderrCapture cap;
  EXPECT_TRUE(cochange_audit(b.g, "gaps").empty());
  EXPECT_NE(cap.take().find("[cochange] pairs=0 linked=0 gaps=0 (direct=0 bridged=0) surface=gaps"),
            std::string::npos);
}

}  // namespace rules_links_test
}  // namespace tarv_engine::gaps
