// Hotspots: candidates from churn and blame cells, competition ranks, the
// row order by rank product, filters and the empty answers.
#include <gtest/gtest.h>

#include "engine/src/history/hotspots.h"
#include "engine/tests/history_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_engine::hotspots {
namespace history_hotspots_test {

namespace nk = tarv_code_domain::node_kind;
using history_fixture::GraphBuilder;

std::vector<std::string> qnames(const std::vector<Hotspot>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.qname);
  return out;
}

Candidate cand(uint64_t id, uint32_t churn, __int128 tie, double centrality) {
  Candidate c;
  c.id = tarv_core::NodeId(id);
  c.churn = churn;
  c.tie = tie;
  c.centrality = centrality;
  return c;
}

TEST(HotspotsRank, CompetitionRanksAndProductOrder) {
  GraphBuilder b;
  for (uint64_t i = 1; i <= 4; ++i) b.node(i, nk::FUNCTION, "m::f" + std::to_string(i), "m.py");
  answers::Locator locator(b.graph);
  // churn ranks 1, 1, 3, 4 (f1 and f2 tie on churn and tie key);
  // centrality ranks: f4 1, f3 2, f2 3, f1 4.
  std::vector<Candidate> cands = {cand(1, 9, 5, 0.1), cand(2, 9, 5, 0.2), cand(3, 8, 5, 0.3), cand(4, 7, 9, 0.4)};
  auto rows = rank(locator, cands, "symbol", 0);
  ASSERT_EQ(rows.size(), 4u);
  // products: f1 1*4=4, f2 1*3=3, f3 3*2=6, f4 4*1=4; f1 and f4 tie at 4, f1's larger rank is 4 too, so
  // qname decides.
  EXPECT_EQ(qnames(rows), (std::vector<std::string>{"m::f2", "m::f1", "m::f4", "m::f3"}));
  EXPECT_EQ(rows[1].churn_rank, 1u);
  EXPECT_EQ(rows[1].centrality_rank, 4u);
  EXPECT_EQ(rows[3].churn_rank, 3u);
  EXPECT_EQ(rows[0].ranked, 4u);

  // (1, 4) against (2, 2): equal products, the smaller larger rank first.
  std::vector<Candidate> pair = {cand(1, 9, 0, 0.1), cand(2, 8, 0, 0.3), cand(3, 7, 0, 0.4), cand(4, 6, 0, 0.2)};
  auto r2 = rank(locator, pair, "symbol", 0);
  // f1 (1,4)=4, f2 (2,2)=4, f3 (3,1)=3, f4 (4,3)=12
  EXPECT_EQ(qnames(r2), (std::vector<std::string>{"m::f3", "m::f2", "m::f1", "m::f4"}));
  EXPECT_EQ(rank(locator, pair, "symbol", 2).size(), 2u);
  EXPECT_EQ(rank(locator, pair, "symbol", 10).size(), 4u);
  EXPECT_EQ(rank(locator, pair, "symbol", 2)[0].ranked, 4u);
}

TEST(HotspotsRank, ChurnTieKeyOrdersBeforeName) {
  GraphBuilder b;
  b.node(1, nk::MODULE, "a", "a.py");
  b.node(2, nk::MODULE, "b", "b.py");
  answers::Locator locator(b.graph);
  auto rows = rank(locator, {cand(1, 5, 10, 0), cand(2, 5, 20, 0)}, "module", 0);
  EXPECT_EQ(rows[0].qname, "b");  // more lines changed first
  EXPECT_EQ(rows[0].churn_rank, 1u);
  EXPECT_EQ(rows[1].churn_rank, 2u);
  EXPECT_EQ(rows[1].centrality_rank, 1u);  // identical centrality: one shared rank
}

struct Repo {
  GraphBuilder b;
  Repo() {
    auto m1 = b.module(1, "core.py");
    b.churn(m1, 5, 10, 2, 300);
    auto m2 = b.module(2, "util.py");
    b.churn(m2, 2, 1, 1, 200);
    auto m3 = b.module(3, "rare.py");
    b.churn(m3, 1, 1, 0, 100);
    auto gen = b.module(4, "gen/api.pb.go");
    b.churn(gen, 9);
    b.last().cells.push_back(tarv_code_domain::cells::to_cell(
        tarv_code_domain::cells::Origin{{"provenance", "generated_proto"}}));
    auto f = b.node(10, nk::FUNCTION, "core::run", "core.py", 4, m1);
    b.blame(f, 6, 250);
    auto big = b.node(11, nk::METHOD, "core::A::big", "core.py", 9, m1);
    b.blame(big, uint64_t{1} << 40, 240);
    auto big2 = b.node(12, nk::METHOD, "core::A::big2", "core.py", 12, m1);
    b.blame(big2, uint64_t{1} << 41, 260);
    b.edge(m2, f, tarv_code_domain::edge_category::CALLS);
  }
};

TEST(Hotspots, RanksModulesAndSymbols) {
  Repo r;
  tarv_testing::StderrCapture cap;
  Hotspots h = hotspots(r.b.graph, HotspotArgs{});
  std::string err = cap.take();
  EXPECT_EQ(qnames(h.modules), (std::vector<std::string>{"core.py", "util.py"}));
  EXPECT_EQ(h.modules[0].lines_changed, 12u);
  EXPECT_EQ(h.modules[0].last_change, 300);
  EXPECT_EQ(h.modules[0].ranked, 2u);
  ASSERT_EQ(h.symbols.size(), 3u);
  // Two capped symbols tie on churn and are ordered by their later change.
  EXPECT_EQ(h.symbols[0].churn, UINT32_MAX);
  EXPECT_FALSE(h.symbols[0].lines_changed.has_value());
  EXPECT_EQ(h.history_head, 300);
  EXPECT_FALSE(h.absence.has_value());
  EXPECT_NE(err.find("[hotspots] modules=2/2 symbols=3/3 pagerank_iterations="), std::string::npos) << err;
  EXPECT_NE(err.find("head=300"), std::string::npos);
  std::string json = hotspots_json(h);
  EXPECT_NE(json.find(R"("level":"symbol","qname":"core::A::big2","kind":"METHOD","file":"core.py","line":13,)"
                      R"("churn":4294967295,"lines_changed":null,"last_change":260,"churn_rank":1,)"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("tier":"heuristic")"), std::string::npos);
}

TEST(Hotspots, FiltersAndEmptyAnswers) {
  Repo r;
  tarv_testing::StderrCapture cap;
  HotspotArgs tests;
  tests.include_tests = true;
  tests.level = "module";
  Hotspots with_gen = hotspots(r.b.graph, tests);
  EXPECT_EQ(with_gen.modules.size(), 3u);
  EXPECT_TRUE(with_gen.symbols.empty());

  HotspotArgs min1;
  min1.min_churn = 1;
  min1.level = "module";
  EXPECT_EQ(hotspots(r.b.graph, min1).modules.size(), 3u);  // rare.py has exactly 1

  HotspotArgs high;
  high.min_churn = 1000;
  high.level = "module";
  Hotspots none = hotspots(r.b.graph, high);
  ASSERT_TRUE(none.absence.has_value());
  EXPECT_EQ(none.absence->reason, "no_match");
  EXPECT_EQ(none.absence->query, "level=module min_churn=1000 include_tests=false");
  EXPECT_EQ(none.absence->note,
            "no MODULE has >= 1000 commits in the history window (0 test / generated and 0 out-of-scope nodes left "
            "out)");

  HotspotArgs scoped;
  scoped.scope = "lib";
  scoped.level = "symbol";
  scoped.min_churn = 5;
  Hotspots out = hotspots(r.b.graph, scoped);
  ASSERT_TRUE(out.absence.has_value());
  EXPECT_EQ(out.absence->query, "level=symbol min_churn=5 include_tests=false scope=lib");
  EXPECT_EQ(out.absence->note,
            "no FUNCTION / METHOD / CLASS has >= 5 blame span changes in the history window (0 test / generated "
            "and 3 out-of-scope nodes left out)");

  HotspotArgs gen_only;
  gen_only.min_churn = 6;
  gen_only.level = "module";
  EXPECT_NE(hotspots(r.b.graph, gen_only).absence->note.find("(1 test / generated and 0"), std::string::npos);
}

TEST(Hotspots, NoHistoryAndNoBlame) {
  GraphBuilder b;
  auto m = b.module(1, "a.py");
  b.node(2, nk::FUNCTION, "a::f", "a.py", 1, m);
  tarv_testing::StderrCapture cap;
  Hotspots h = hotspots(b.graph, HotspotArgs{});
  ASSERT_TRUE(h.absence.has_value());
  EXPECT_EQ(h.absence->reason, "no_history");
  EXPECT_FALSE(h.history_head.has_value());
  EXPECT_NE(cap.take().find("pagerank_iterations=0 head=-"), std::string::npos);

  b.churn(m, 1);
  Hotspots blameless = hotspots(b.graph, HotspotArgs{});
  EXPECT_EQ(blameless.absence->reason, "no_match");
  EXPECT_NE(blameless.absence->note.find("blame span changes (no blame ATTN: run `tarv history sync <repo> --blame` "
                                         "for symbol rows) in the history window"),
            std::string::npos)
      << blameless.absence->note;
}

TEST(Hotspots, ModuleCentralityGathersItsNodes) {
  // Both modules have the same churn; b.py's function is called by many
  // nodes outside both modules, so b.py ranks first by centrality although
  // its own node scores like a.py's.
  GraphBuilder b;
  auto ma = b.module(1, "a.py");
  b.churn(ma, 3, 1, 1);
  auto mb = b.module(2, "b.py");
  b.churn(mb, 3, 1, 1);
  auto target = b.node(10, nk::FUNCTION, "b::hot", "b.py", 1, mb);
  for (uint64_t i = 0; i < 5; ++i) {
    auto caller = b.node(20 + i, nk::FUNCTION, "x::c" + std::to_string(i));
    b.edge(caller, target, tarv_code_domain::edge_category::CALLS);
  }
  tarv_testing::StderrCapture cap;
  Hotspots h = hotspots(b.graph, HotspotArgs{});
  ASSERT_EQ(h.modules.size(), 2u);
  EXPECT_EQ(h.modules[0].qname, "b.py");
  EXPECT_EQ(h.modules[0].centrality_rank, 1u);
}

}  // namespace history_hotspots_test
}  // namespace tarv_engine::hotspots
