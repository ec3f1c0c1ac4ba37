// Co-change rules: query normalisation, pairwise rules from CO_CHANGES edges,
// multi-file rules counted in a history, and the pool's best-rule choice.
#include <gtest/gtest.h>

#include "code-domain/src/snapshots/history.h"
#include "engine/src/history/cochange.h"
#include "engine/tests/history_fixture.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine::cochange {
namespace history_cochange_rules_test {

using history_fixture::GraphBuilder;
using history_signals::Transaction;

TEST(CochangeNormalise, TrimsDotSlashesAndSorts) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> out;
  };
  const Case cases[] = {
      {{" ./src/a.py", "src/a.py", "./", "", "\t"}, {"src/a.py"}},
      {{"b.py", "a.py", "b.py"}, {"a.py", "b.py"}},
      {{"././x", ".//y", "."}, {".", "/y", "x"}},
      {{"dir/", "Dir\\f"}, {"Dir\\f", "dir/"}},
  };
  for (const Case& c : cases) EXPECT_EQ(normalise(c.in), c.out);
}

TEST(CochangeConfidence, TruncatesAndCaps) {
  EXPECT_EQ(confidence_permille(3, 7), 428u);
  EXPECT_EQ(confidence_permille(9, 4), 1000u);
  EXPECT_EQ(confidence_permille(UINT32_MAX, UINT32_MAX), 1000u);
  EXPECT_EQ(confidence_permille(1, 0), 0u);
}

// a.py (7 commits) changed with b.py 3 times, with c.py 9 times; d.py is in
// another repository; e.py has no churn cell.
struct PairFixture {
  GraphBuilder b;
  NodeId a, bb, c, e, far;
  PairFixture() {
    a = b.module(1, "a.py");
    b.churn(a, 7);
    bb = b.module(2, "b.py");
    c = b.module(3, "c.py");
    e = b.module(5, "e.py");
    b.cochanges(a, bb, 3);
    b.cochanges(c, a, 9);  // reversed orientation
    b.cochanges(e, bb, 4);
    b.repo_(2);
    far = b.module(4, "d.py");
    b.graph.cross_edges.push_back(tarv_core::Edge{a, far, tarv_code_domain::edge_category::CO_CHANGES,
                                                  tarv_core::Confidence::Strong, {}});
  }
};

TEST(CochangePairwise, FloorsAndCounts) {
  PairFixture f;
  Rules r = pairwise_rules(f.b.graph, {"a.py"}, 428, 3);
  EXPECT_TRUE(r.has_history_edges);
  EXPECT_EQ(r.mapped, 1u);
  EXPECT_TRUE(r.unmapped.empty());
  // b.py and c.py from a.py; the edge into another repository is no candidate.
  EXPECT_EQ(r.candidates, 2u);
  ASSERT_EQ(r.best.size(), 2u);
  const Rule& rb = r.best.at({tarv_core::RepoId(1), "b.py"});
  EXPECT_EQ(rb.support, 3u);
  EXPECT_EQ(rb.antecedent_commits, 7u);
  EXPECT_EQ(rb.confidence_permille, 428u);
  EXPECT_EQ(rb.antecedent, std::vector<std::string>{"a.py"});
  EXPECT_EQ(rb.module, f.bb);
  EXPECT_EQ(r.best.at({tarv_core::RepoId(1), "c.py"}).confidence_permille, 1000u);

  EXPECT_EQ(pairwise_rules(f.b.graph, {"a.py"}, 429, 3).best.size(), 1u);  // 428 < 429
  EXPECT_EQ(pairwise_rules(f.b.graph, {"a.py"}, 0, 4).best.size(), 1u);    // support 3 < 4
}

TEST(CochangePairwise, QueryModulesAndMissingChurn) {
  PairFixture f;
  // An edge between two query modules yields nothing and is no candidate.
  Rules both = pairwise_rules(f.b.graph, {"a.py", "b.py"}, 0, 0);
  EXPECT_EQ(both.best.count({tarv_core::RepoId(1), "b.py"}), 0u);
  EXPECT_EQ(both.best.count({tarv_core::RepoId(1), "a.py"}), 0u);
  // e.py has no churn: its edge is a candidate but no rule.
  Rules e = pairwise_rules(f.b.graph, {"e.py", "zz.py"}, 0, 0);
  EXPECT_EQ(e.candidates, 1u);
  EXPECT_TRUE(e.best.empty());
  EXPECT_EQ(e.unmapped, std::vector<std::string>{"zz.py"});
  EXPECT_EQ(e.mapped, 1u);
}

TEST(CochangeAntecedents, SetCounts) {
  const std::pair<size_t, size_t> cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 4}, {8, 9}, {9, 1}};
  for (auto [n, sets] : cases) EXPECT_EQ(antecedents(n).size(), sets) << n;
  auto three = antecedents(3);
  EXPECT_EQ(three[1], (std::vector<size_t>{1, 2}));
  EXPECT_EQ(three[3], (std::vector<size_t>{0, 1}));
}

struct MultiFixture {
  tarv_testing::TempTree tree;
  GraphBuilder b;
  std::vector<Transaction> history;
  MultiFixture() {
    for (const char* f : {"a.py", "b.py", "c.py", "cfg.yaml"}) tree.write(f, "x");
    b.module(10, "c.py");
    for (int i = 0; i < 4; ++i) history.push_back({"a.py", "b.py", "c.py"});
    history.push_back({"a.py", "b.py", "cfg.yaml", "gone.py"});
    history.push_back({"a.py", "b.py", "cfg.yaml", "gone.py"});
    history.push_back({"a.py", "cfg.yaml"});
  }
  history_signals::HistorySource source() {
    return [this](const std::filesystem::path&) { return std::optional(history); };
  }
  std::map<RepoId, std::string> roots() { return {{RepoId(1), tree.str()}}; }
};

TEST(CochangeMulti, CountsRulesOverTheHistory) {
  MultiFixture f;
  Rules r;
  MultiStats s = multi_rules(f.b.graph, f.roots(), {"a.py", "b.py"}, 300, 2, r, f.source());
  EXPECT_EQ(s.snapshots, 1u);
  EXPECT_EQ(s.antecedents, 1u);
  EXPECT_EQ(s.commits_scanned, 7u);
  EXPECT_EQ(r.candidates, 3u);  // c.py, cfg.yaml, gone.py
  ASSERT_EQ(r.best.size(), 2u);   // gone.py is no file any more
  const Rule& c = r.best.at({RepoId(1), "c.py"});
  EXPECT_EQ(c.support, 4u);
  EXPECT_EQ(c.antecedent_commits, 6u);
  EXPECT_EQ(c.confidence_permille, 666u);
  EXPECT_EQ(c.module, NodeId(10));
  const Rule& y = r.best.at({RepoId(1), "cfg.yaml"});
  EXPECT_EQ(y.support, 2u);
  EXPECT_FALSE(y.module.has_value());
  EXPECT_EQ(y.antecedent, (std::vector<std::string>{"a.py", "b.py"}));
}

TEST(CochangeMulti, WideCommitsOneFileAndNoSnapshot) {
  MultiFixture f;
  Transaction wide{"a.py", "b.py"};
  for (int i = 0; i < 28; ++i) wide.insert("w" + std::to_string(i));
  f.history.assign(3, wide);  // 30 paths: counted
  wide.insert("w-extra");
  f.history.push_back(wide);  // 31 paths: never counted
  Rules r;
  MultiStats s = multi_rules(f.b.graph, f.roots(), {"a.py", "b.py"}, 0, 0, r, f.source());
  EXPECT_EQ(s.commits_scanned, 3u);

  Rules one;
  MultiStats s1 = multi_rules(f.b.graph, f.roots(), {"a.py"}, 0, 0, one, f.source());
  EXPECT_EQ(s1.antecedents, 0u);
  EXPECT_EQ(s1.commits_scanned, 3u);
  EXPECT_TRUE(one.best.empty());

  Rules none;
  auto no_snapshot = [](const std::filesystem::path&) { return std::optional<std::vector<Transaction>>(); };
  MultiStats s0 = multi_rules(f.b.graph, f.roots(), {"a.py", "b.py"}, 0, 0, none, no_snapshot);
  EXPECT_EQ(s0.snapshots, 0u);
  EXPECT_TRUE(none.best.empty());
}

TEST(CochangeMulti, QueryPathsOutsideTheRootAreNotProbed) {
  MultiFixture f;
  f.tree.write("inner/x.py", "x");
  f.history = {{"y.py"}};
  Rules r;
  // "../<root name>/a.py" exists on disk but climbs out: not usable.
  std::string climbing = "../" + f.tree.root().filename().string() + "/a.py";
  MultiStats s = multi_rules(f.b.graph, f.roots(), {climbing, "inner/x.py"}, 0, 0, r, f.source());
  EXPECT_EQ(s.antecedents, 0u);  // one usable file only
}

TEST(CochangeMulti, ReadsTheHistorySnapshotFollowingRenames) {
  namespace snap = tarv_code_domain::snapshots;
  tarv_testing::TempTree tree;
  for (const char* f : {"a.py", "b.py", "c.py"}) tree.write(f, "x");
  // Newest first: old_c.py became c.py, so the older commits count as c.py.
  std::vector<snap::HistoryCommit> commits = {
      {"c3", 300, {{"c.py", 1, 0, std::string("old_c.py")}}},
      {"c2", 200, {{"a.py", 1, 0, std::nullopt}, {"b.py", 1, 0, std::nullopt}, {"old_c.py", 1, 0, std::nullopt}}},
      {"c1", 100, {{"a.py", 1, 0, std::nullopt}, {"b.py", 1, 0, std::nullopt}, {"old_c.py", 1, 0, std::nullopt}}},
  };
  auto written =
      snap::write_history(tree.root(), snap::HistoryMeta::make(std::string(40, 'a'), 100, std::nullopt, ""), commits, {});
  ASSERT_TRUE(written.ok()) << written.error().message;
  GraphBuilder b;
  Rules r;
  MultiStats s = multi_rules(b.graph, {{RepoId(1), tree.str()}}, {"a.py", "b.py"}, 0, 2, r);
  EXPECT_EQ(s.snapshots, 1u);
  ASSERT_EQ(r.best.size(), 1u);
  EXPECT_EQ(r.best.begin()->first.second, "c.py");
  EXPECT_EQ(r.best.begin()->second.support, 2u);
}

// Commits too wide to count are folded into one set, which still lends its
// paths to the history's files: a query file known only from them is usable.
TEST(CochangeMulti, WideSnapshotCommitsFoldIntoOneSet) {
  namespace snap = tarv_code_domain::snapshots;
  tarv_testing::TempTree tree;
  for (const char* f : {"a.py", "b.py"}) tree.write(f, "x");
  auto wide = [](const std::string& tag, const std::string& extra) {
    snap::HistoryCommit c{tag, 1, {}};
    for (int i = 0; i < 31; ++i) c.files.push_back({"w" + std::to_string(i), 1, 0, std::nullopt});
    c.files.push_back({extra, 1, 0, std::nullopt});
    return c;
  };
  // 31 entries over 30 distinct paths count; 32 distinct do not.
  snap::HistoryCommit dup{"d", 1, {}};
  for (int i = 0; i < 30; ++i) dup.files.push_back({"w" + std::to_string(i), 1, 0, std::nullopt});
  dup.files.push_back({"w0", 1, 0, std::nullopt});
  std::vector<snap::HistoryCommit> commits = {
      {"n2", 1, {{"a.py", 1, 0, std::nullopt}, {"b.py", 1, 0, std::nullopt}}},
      wide("x1", "only_wide.py"), dup, wide("x2", "a.py"),
      {"n1", 1, {{"a.py", 1, 0, std::nullopt}, {"b.py", 1, 0, std::nullopt}}},
  };
  ASSERT_TRUE(snap::write_history(tree.root(), snap::HistoryMeta::make(std::string(40, 'a'), 100, std::nullopt, ""),
                                  commits, {})
                  .ok());
  auto sets = history_signals::snapshot_transactions(tree.root());
  ASSERT_TRUE(sets);
  ASSERT_EQ(sets->size(), 4u);
  EXPECT_EQ(sets->at(0), (Transaction{"a.py", "b.py"}));
  EXPECT_EQ(sets->at(1).size(), 30u);
  EXPECT_EQ(sets->back().size(), 33u);  // w0..w30, only_wide.py, a.py
  GraphBuilder b;
  Rules r;
  MultiStats s = multi_rules(b.graph, {{RepoId(1), tree.str()}}, {"a.py", "only_wide.py"}, 0, 0, r);
  EXPECT_EQ(s.commits_scanned, 3u);
  EXPECT_EQ(s.antecedents, 1u);
}

TEST(CochangeKeepBest, BetterRulesReplace) {
  auto rule = [](uint32_t conf, uint32_t support, std::vector<std::string> ante) {
    Rule r;
    r.file = "x.py";
    r.confidence_permille = conf;
    r.support = support;
    r.antecedent = std::move(ante);
    return r;
  };
  struct Case {
    Rule held, offered;
    bool replaced;
  };
  const Case cases[] = {
      {rule(500, 4, {"a"}), rule(500, 4, {"a", "b"}), true},
      {rule(500, 4, {"a", "b"}), rule(500, 4, {"a"}), false},
      {rule(500, 4, {"a", "b"}), rule(500, 5, {"a"}), true},
      {rule(500, 4, {"a", "c"}), rule(500, 4, {"a", "b"}), true},
      {rule(500, 4, {"a", "b"}), rule(500, 4, {"a", "c"}), false},
      {rule(500, 4, {"a"}), rule(500, 4, {"a"}), false},
      {rule(400, 9, {"a"}), rule(500, 1, {"z"}), true},
  };
  for (const Case& c : cases) {
    std::map<RuleKey, Rule> best;
    keep_best(best, c.held);
    keep_best(best, c.offered);
    const Rule& kept = best.begin()->second;
    const Rule& want = c.replaced ? c.offered : c.held;
    EXPECT_EQ(kept.antecedent, want.antecedent);
    EXPECT_EQ(kept.support, want.support);
    EXPECT_EQ(kept.confidence_permille, want.confidence_permille);
  }
}

}  // namespace history_cochange_rules_test
}  // namespace tarv_engine::cochange
