// History ATTN cells and CO_CHANGES edges from a history snapshot.
#include <gtest/gtest.h>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "code-domain/src/snapshots/history.h"
#include "engine/src/external/history.h"
#include "engine/src/external/signals.h"
#include "engine/tests/external/graph_fixture.h"
#include "testing/src/stderr_capture.h"

namespace external_history_cells_test {

namespace snap = tarv_code_domain::snapshots;
namespace kind = tarv_code_domain::node_kind;
namespace history = tarv_engine::external::history;
namespace signals = tarv_engine::external::signals;
using external_fixture::Graph;

namespace {

snap::HistoryFile f(std::string p, std::optional<uint32_t> a = 1, std::optional<uint32_t> d = 0,
                    std::optional<std::string> from = std::nullopt) {
  return {std::move(p), a, d, std::move(from)};
}

void write(Graph& g, std::vector<snap::HistoryCommit> commits, std::vector<snap::BlameFile> blame = {}) {
  auto m = snap::write_history(g.tree.root(), snap::HistoryMeta::make(std::string(40, 'a'), 100, std::nullopt, ""),
                               commits, blame);
  ASSERT_TRUE(m) << m.error().message;
}

TEST(HistoryCells, ChurnFollowsRenamesAndBlameCoversSpans) {
  Graph g;
  const auto mnew = g.node(kind::MODULE, "new", "new", "a/new.py", 0, 50);
  const auto mother = g.node(kind::MODULE, "other", "other", "b.py", 0, 9);
  const auto meth = g.node(kind::METHOD, "run", "new::K::run", "a/new.py", 9, 11);
  const auto fn = g.node(kind::FUNCTION, "late", "new::late", "a/new.py", 30, 20);  // end before start
  write(g,
        {{"c3", 300, {f("a/new.py", 5, 1, "a/mid.py"), f("b.py", std::nullopt, std::nullopt)}},
         {"c2", 200, {f("a/mid.py", 2, 2, "a/old.py"), f("a/mid.py", 1, 1)}},
         {"c1", 100, {f("a/old.py", 10, 0), f("docs/readme.md")}}},
        {{"a/new.py", {{12, 20, 200}, {13, 20, 300}, {31, 31, 250}, {31, 31, 250}}}});
  tarv_testing::StderrCapture cap;
  EXPECT_TRUE(history::history_cells(g.graph, g.inputs));
  const std::string err = cap.take();
  auto churn = signals::module_churn(g.at(mnew).cells);
  ASSERT_TRUE(churn);
  EXPECT_EQ(*churn, (signals::ModuleChurn{3, 18, 4, 100, 300, 3}));
  EXPECT_EQ(signals::module_churn(g.at(mother).cells), (signals::ModuleChurn{1, 0, 0, 300, 300, 3}));
  // Rows 9..11 are lines 10..12: [12,20] overlaps, [13,20] does not.
  EXPECT_EQ(signals::symbol_blame(g.at(meth).cells), (signals::SymbolBlame{200, 1}));
  EXPECT_EQ(signals::symbol_blame(g.at(fn).cells), (signals::SymbolBlame{250, 1}));
  EXPECT_EQ(err.rfind("[history] ingest repo=demo head=aaaaaaaaaaaa commits=3 modules=2 unmapped=1 attn=2 "
                      "blame_symbols=2 cochange_pairs=0 (support>=3 ratio>=300 max_files=30)", 0), 0u) << err;
  // A second application adds nothing and says so.
  tarv_testing::StderrCapture again;
  EXPECT_FALSE(history::history_cells(g.graph, g.inputs));
  EXPECT_NE(again.take().find("[history] skipped 4 node(s) already carrying ATTN repo=demo"), std::string::npos);
}

TEST(HistoryCells, BlameRunsMeetSpansInAnyOrder) {
  Graph g;
  g.node(kind::MODULE, "m", "m", "m.py", 0, 200);
  const auto early = g.node(kind::FUNCTION, "early", "m::early", "m.py", 4, 6);
  const auto inner = g.node(kind::FUNCTION, "inner", "m::inner", "m.py", 49, 52);
  const auto late = g.node(kind::FUNCTION, "late", "m::late", "m.py", 149, 150);
  const auto none = g.node(kind::FUNCTION, "none", "m::none", "m.py", 189, 190);
  // Out of order, one long run holding shorter ones, a run ending before its start.
  write(g, {{"c1", 100, {f("m.py")}}},
        {{"m.py", {{60, 70, 500}, {3, 120, 100}, {51, 51, 300}, {150, 149, 400}, {1, 2, 600}, {52, 55, 200}}}});
  tarv_testing::StderrCapture cap;
  EXPECT_TRUE(history::history_cells(g.graph, g.inputs));
  // Rows r..s are lines r+1..s+1.
  EXPECT_EQ(signals::symbol_blame(g.at(early).cells), (signals::SymbolBlame{100, 1}));
  EXPECT_EQ(signals::symbol_blame(g.at(inner).cells), (signals::SymbolBlame{300, 3}));
  EXPECT_EQ(signals::symbol_blame(g.at(late).cells), std::nullopt);
  EXPECT_EQ(signals::symbol_blame(g.at(none).cells), std::nullopt);
}

// Runs stacked over the same lines, as a crafted snapshot may hold them by
// the thousand: each commit time counts once, through whichever of its runs
// reaches the span.
TEST(HistoryCells, StackedRunsCountEachTimeOnce) {
  Graph g;
  g.node(kind::MODULE, "m", "m", "m.py", 0, 5000);
  const auto head = g.node(kind::FUNCTION, "head", "m::head", "m.py", 0, 1);
  const auto mid = g.node(kind::FUNCTION, "mid", "m::mid", "m.py", 39, 40);
  const auto tail = g.node(kind::FUNCTION, "tail", "m::tail", "m.py", 3999, 4000);
  std::vector<snap::BlameRun> runs;
  for (int64_t i = 0; i < 3000; ++i) runs.push_back({1, 2 + i % 7, 100 + i % 3});  // times 100..102 over lines 1..8
  runs.push_back({1, 45, 101});    // 101 reaches line 41 only through this run
  runs.push_back({30, 4000, 700});
  runs.push_back({1, 3, 900});
  write(g, {{"c1", 100, {f("m.py")}}}, {{"m.py", runs}});
  tarv_testing::StderrCapture cap;
  EXPECT_TRUE(history::history_cells(g.graph, g.inputs));
  EXPECT_EQ(signals::symbol_blame(g.at(head).cells), (signals::SymbolBlame{900, 4}));
  EXPECT_EQ(signals::symbol_blame(g.at(mid).cells), (signals::SymbolBlame{700, 2}));
  EXPECT_EQ(signals::symbol_blame(g.at(tail).cells), (signals::SymbolBlame{700, 1}));
}

TEST(HistoryCells, NoSnapshotIsSilent) {
  Graph g;
  g.node(kind::MODULE, "m", "m", "m.py", 0, 1);
  tarv_testing::StderrCapture cap;
  EXPECT_FALSE(history::history_cells(g.graph, g.inputs));
  EXPECT_EQ(history::history_edges(g.graph, g.inputs), 0u);
  EXPECT_EQ(cap.take(), "");
}

// Commits touching exactly `files` module paths, `n` times.
void repeat(std::vector<snap::HistoryCommit>& out, std::vector<std::string> files, int n) {
  for (int i = 0; i < n; ++i) {
    snap::HistoryCommit c{"c" + std::to_string(out.size()), static_cast<int64_t>(out.size()), {}};
    for (const auto& p : files) c.files.push_back(f(p));
    out.push_back(std::move(c));
  }
}

TEST(CoChanges, ThresholdsAndEdges) {
  struct Case {
    int a_only, b_only, together;
    bool kept;
    uint64_t ratio;
  } cases[] = {
      {7, 1, 3, true, 750},    // 10 and 4 commits
      {7, 9, 3, true, 300},    // 10 and 12
      {8, 9, 3, false, 0},     // 11 and 12: 272
      {0, 0, 2, false, 0},     // support below 3
  };
  for (const Case& c : cases) {
    Graph g;
    const auto a = g.node(kind::MODULE, "a", "a", "a.py", 0, 1);
    const auto b = g.node(kind::MODULE, "b", "b", "b.py", 0, 1);
    std::vector<snap::HistoryCommit> commits;
    repeat(commits, {"a.py"}, c.a_only);
    repeat(commits, {"b.py"}, c.b_only);
    repeat(commits, {"b.py", "a.py", "notes.txt"}, c.together);
    write(g, commits);
    tarv_testing::StderrCapture cap;
    const size_t added = history::history_edges(g.graph, g.inputs);
    EXPECT_EQ(added, c.kept ? 1u : 0u) << c.ratio;
    if (!c.kept) continue;
    const tarv_core::Edge& e = g.graph.cross_edges.back();
    EXPECT_EQ(e.from, a);  // the byte-wise smaller path
    EXPECT_EQ(e.to, b);
    EXPECT_EQ(e.category, tarv_code_domain::edge_category::CO_CHANGES);
    EXPECT_EQ(e.confidence, tarv_core::Confidence::Weak);
    EXPECT_EQ(signals::pair_counts(e.cells), (signals::PairCounts{3, c.ratio, commits.size()}));
    auto ev = tarv_code_domain::evidence::Evidence::of(e);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->to_json(), "{\"emitter\":\"history:cochange\",\"file\":\".tarv/history-snapshot/meta.json\",\"basis\":\"file\"}");
    // Running the pass again never doubles an edge.
    EXPECT_EQ(history::history_edges(g.graph, g.inputs), 0u);
    EXPECT_EQ(g.graph.cross_edges.size(), 1u);
  }
}

TEST(CoChanges, CommitsOfMoreThanThirtyModulesCountNoPair) {
  for (int n : {30, 31}) {
    Graph g;
    std::vector<std::string> files;
    for (int i = 0; i < n; ++i) {
      files.push_back("m" + std::to_string(100 + i) + ".py");
      g.node(kind::MODULE, files.back(), files.back(), files.back(), 0, 1);
    }
    std::vector<snap::HistoryCommit> commits;
    repeat(commits, files, 3);
    write(g, commits);
    auto in = history::ingest(g.graph, g.inputs);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->pairs.size(), n == 30 ? 435u : 0u);
  }
}

}  // namespace

}  // namespace external_history_cells_test
