// The co-change answer: link classes, order, the top cut, unlinked_only and
// the absence notes; and the static-link test it rests on.
#include <gtest/gtest.h>

#include "engine/src/history/cochange.h"
#include "engine/tests/history_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_engine::cochange {
namespace history_cochange_answer_test {

namespace ec = tarv_code_domain::edge_category;
namespace nk = tarv_code_domain::node_kind;
using history_fixture::GraphBuilder;

TEST(FileLinks, DirectBridgedNone) {
  GraphBuilder b;
  auto a = b.node(1, nk::FUNCTION, "a::f", "a.py");
  auto bb = b.node(2, nk::FUNCTION, "b::g", "b.py");
  auto c = b.node(3, nk::FUNCTION, "c::h", "c.py");
  auto d = b.node(4, nk::FUNCTION, "d::k", "d.py");
  auto e = b.node(9, nk::FUNCTION, "e::z", "e.py");
  auto bridge1 = b.node(5, nk::ENDPOINT, "GET /x");
  auto bridge2 = b.node(6, nk::ENDPOINT, "GET /y");
  auto far1 = b.node(7, nk::ENDPOINT, "GET /p");
  auto far2 = b.node(8, nk::ENDPOINT, "GET /q");
  b.edge(a, bb, ec::CALLS);
  b.edge(a, bridge1, ec::HTTP_CALLS);
  b.edge(c, bridge1, ec::HANDLED_BY);  // a -> x <- c: bridged
  b.edge(c, bridge2, ec::CALLS);
  b.edge(bridge2, far1, ec::CALLS);
  b.edge(far1, far2, ec::CALLS);
  b.edge(far2, d, ec::CALLS);           // c .. d: three fileless nodes, none
  b.edge(a, e, ec::CO_CHANGES);         // never a link
  b.edge(bb, e, ec::CONTAINS);          // never a link
  FileLinks links = FileLinks::build(b.graph);
  const tarv_core::RepoId r(1);
  EXPECT_EQ(links.link(r, "a.py", "b.py"), LinkClass::Direct);
  EXPECT_EQ(links.link(r, "b.py", "a.py"), LinkClass::Direct);
  EXPECT_EQ(links.link(r, "a.py", "c.py"), LinkClass::Bridged);
  EXPECT_EQ(links.link(r, "c.py", "d.py"), LinkClass::Unlinked);
  EXPECT_EQ(links.link(r, "a.py", "e.py"), LinkClass::Unlinked);
  EXPECT_EQ(links.link(r, "b.py", "e.py"), LinkClass::Unlinked);
  EXPECT_EQ(links.link(r, "a.py", "nowhere.py"), LinkClass::Unlinked);
  EXPECT_EQ(links.link(tarv_core::RepoId(2), "a.py", "b.py"), LinkClass::Unlinked);
}

Rule rule(std::string file, uint32_t conf, uint32_t support, std::optional<uint64_t> module = std::nullopt) {
  Rule r;
  r.file = std::move(file);
  r.repo = tarv_core::RepoId(1);
  r.antecedent = {"q.py"};
  r.confidence_permille = conf;
  r.support = support;
  r.antecedent_commits = 10;
  if (module) r.module = tarv_core::NodeId(*module);
  return r;
}

struct AnswerFixture {
  GraphBuilder b;
  Rules pool;
  AnswerFixture() {
    auto q = b.module(1, "q.py");
    auto q2 = b.module(2, "q2.py");
    auto x = b.module(3, "x.py");
    b.module(4, "y.py");
    b.module(5, "z.py");
    b.edge(q, x, ec::IMPORTS);  // x.py: direct to q.py
    auto hub = b.node(9, nk::ENDPOINT, "GET /h");
    b.edge(q2, hub, ec::HTTP_CALLS);
    b.edge(tarv_core::NodeId(4), hub, ec::HANDLED_BY);  // y.py: bridged to q2.py
    pool.has_history_edges = true;
    for (Rule r : {rule("x.py", 900, 5, 3), rule("y.py", 800, 5, 4), rule("z.py", 800, 5, 5), rule("w.yaml", 800, 6)})
      keep_best(pool.best, std::move(r));
  }
};

std::vector<std::string> files(const Cochange& c) {
  std::vector<std::string> out;
  for (const auto& r : c.rows) out.push_back(r.file + ":" + std::string(link_word(r.link)));
  return out;
}

TEST(CochangeAnswer, OrdersClassifiesAndCuts) {
  AnswerFixture f;
  tarv_testing::StderrCapture cap;
  CochangeParams p;
  Cochange c = answer(f.b.graph, {"q.py", "q2.py"}, f.pool, p, MultiStats{1, 2, 40}, std::nullopt);
  std::string err = cap.take();
  EXPECT_EQ(files(c), (std::vector<std::string>{"x.py:direct", "w.yaml:none", "y.py:bridged", "z.py:none"}));
  EXPECT_EQ(c.rows[0].module_qname, "x.py");
  EXPECT_EQ(c.rows[1].module_qname, "");
  EXPECT_FALSE(c.absence.has_value());
  EXPECT_NE(err.find("[cochange-suggest] query_files=2 unmapped=0 candidates=0 rows=4 unlinked=2 source=multi "
                     "antecedents=2 commits_scanned=40"),
            std::string::npos)
      << err;
  std::string json = cochange_json(c);
  EXPECT_NE(json.find(R"({"file":"w.yaml","module_qname":"","antecedent":["q.py"],"support":6,)"
                      R"("antecedent_commits":10,"confidence_permille":800,"link":"none","source":"pairwise",)"
                      R"x("tier":"heuristic","note":"no static link joins them (a blind spot, or coupling outside code)"})x"),
            std::string::npos)
      << json;

  p.top = 2;
  EXPECT_EQ(answer(f.b.graph, {"q.py", "q2.py"}, f.pool, p, {}, std::nullopt).rows.size(), 2u);
  p.unlinked_only = true;
  EXPECT_EQ(files(answer(f.b.graph, {"q.py", "q2.py"}, f.pool, p, {}, std::nullopt)),
            (std::vector<std::string>{"w.yaml:none", "z.py:none"}));
}

TEST(CochangeAnswer, AbsenceNotes) {
  AnswerFixture f;
  tarv_testing::StderrCapture cap;
  CochangeParams p;
  p.top = 0;
  p.unlinked_only = true;
  Rules none;
  none.has_history_edges = true;
  none.mapped = 1;
  Cochange c = answer(f.b.graph, {"a.py", "b.py"}, none, p, MultiStats{1, 1, 40}, std::nullopt);
  ASSERT_TRUE(c.absence.has_value());
  EXPECT_EQ(c.absence->reason, "no_match");
  EXPECT_EQ(c.absence->query, "a.py, b.py");
  EXPECT_EQ(c.absence->mechanisms, std::vector<std::string>{"CO_CHANGES"});
  EXPECT_EQ(c.absence->note,
            "no co-change rule from the 2 query files (1 a MODULE; 1 multi-file antecedent over 40 commits) passes "
            "min_support=3 min_confidence_permille=300 unlinked_only top=0");

  Cochange empty = answer(f.b.graph, {}, none, CochangeParams{}, MultiStats{}, std::string("HEAD"));
  EXPECT_EQ(empty.absence->note, "the working tree has no change against HEAD");
  EXPECT_EQ(empty.absence->query, "rev HEAD");
  EXPECT_EQ(answer(f.b.graph, {}, none, CochangeParams{}, MultiStats{}, std::nullopt).absence->note,
            "no query file was given");

  Cochange nohist = answer(f.b.graph, {"a.py"}, Rules{}, CochangeParams{}, MultiStats{}, std::nullopt);
  EXPECT_EQ(nohist.absence->reason, "no_history");
  EXPECT_NE(cap.take().find("rows=0"), std::string::npos);
}

TEST(CochangeAnswer, PermilleOfShare) {
  const std::pair<double, uint32_t> cases[] = {{0.3, 300}, {0.0005, 1}, {0.0004, 0}, {1.0, 1000}, {0.0, 0}};
  for (auto [share, want] : cases) EXPECT_EQ(permille_of_share(share), want) << share;
}

TEST(CochangeMultiQuestion, EndToEndOverEdges) {
  GraphBuilder b;
  auto a = b.module(1, "a.py");
  b.churn(a, 4);
  auto c = b.module(2, "c.py");
  b.cochanges(a, c, 4);
  tarv_testing::StderrCapture cap;
  CochangeParams p;
  Cochange out = cochange_multi(b.graph, {}, {"./a.py", " a.py"}, p);
  EXPECT_EQ(out.query_files, std::vector<std::string>{"a.py"});
  ASSERT_EQ(out.rows.size(), 1u);
  EXPECT_EQ(out.rows[0].file, "c.py");
  EXPECT_EQ(out.rows[0].confidence_permille, 1000u);
  EXPECT_EQ(out.rows[0].link, LinkClass::Unlinked);
}

}  // namespace history_cochange_answer_test
}  // namespace tarv_engine::cochange
