// The revision front, co-change against a revision and the timeline build on
// a scripted git repository.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "engine/src/history/cochange.h"
#include "engine/src/history/delta.h"
#include "engine/src/history/diff_impact.h"
#include "engine/src/history/git_rev.h"
#include "engine/src/history/timeline.h"
#include "engine/src/pipeline/steps/lang_build.h"
#include "testing/src/stderr_capture.h"
#include "testing/src/git_repo.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine {
namespace history_git_test {

namespace fs = std::filesystem;

// Three commits of a small Go module: main calls nothing; then main calls a
// new function run; then run calls helper, and helper.go moves to util.go.
struct Repo {
  tarv_testing::GitRepo tree;
  Repo() {
    tree.write("go.mod", "module example.com/app\n\ngo 1.21\n");
    tree.write("lib.go", "package main\n\nfunc lib() {\n}\n");
    tree.write("main.go", "package main\n\nfunc main() {\n}\n");
    tree.write("helper.go", "package main\n\nfunc helper() int {\n\treturn 1\n}\n");
    tree.commit("one");
    tree.write("main.go", "package main\n\nfunc main() {\n\trun()\n}\n\nfunc run() {\n}\n");
    tree.commit("two");
    tree.write("main.go", "package main\n\nfunc main() {\n\trun()\n}\n\nfunc run() {\n\thelper()\n}\n");
    tree.git({"mv", "helper.go", "util.go"});
    tree.commit("three");
  }
};

TEST(HistoryGit, DeltaFrontAgainstOlderRevisions) {
  Repo r;
  tarv_testing::StderrCapture cap;
  auto d = delta::graph_delta_vs_rev(r.tree.str(), "HEAD~2");
  ASSERT_TRUE(d.ok()) << d.error().message;
  EXPECT_EQ(d->answer.base, "HEAD~2");
  EXPECT_EQ(d->base_sha.size(), 40u);
  bool run_added = false;
  for (const auto& n : d->answer.nodes) run_added |= n.change == "added" && n.qname.find("run") != std::string::npos;
  EXPECT_TRUE(run_added);
  std::string err = cap.take();
  EXPECT_GT(d->answer.files.reused, 0u) << err;  // the unchanged lib.go is reused
  EXPECT_TRUE(fs::exists(r.tree.path(".tarv/graph/parse_cache.bin")));
  EXPECT_NE(err.find("[delta] base=HEAD~2 files: reused="), std::string::npos) << err;
  EXPECT_NE(err.find("[delta] materialized "), std::string::npos);

  auto impact = diff_impact::diff_impact_from_delta(*d, {});
  EXPECT_EQ(impact.base, "HEAD~2");
  EXPECT_FALSE(impact.edges_added.empty());
}

// The two builds run side by side yet use the parse cache as if one came
// after the other: from a cold cache the revision's build reuses what the
// working tree's just parsed, and the saved cache is the working tree's.
TEST(HistoryGit, TheRevisionBuildReusesWhatTheWorkingTreeBuildParsed) {
  Repo r;
  r.tree.write("extra.go", "package main\n\nfunc extra() {\n}\n");
  tarv_testing::StderrCapture cap;
  auto rev = git_rev::resolve_rev(r.tree.str(), "HEAD~1");
  ASSERT_TRUE(rev.ok());
  // The same builds one after the other, on a cache of their own.
  cache::ParseCache in_turn;
  {
    auto tree = git_rev::materialize_rev(r.tree.str(), *rev);
    ASSERT_TRUE(tree.ok());
    ASSERT_TRUE(build::generate_one_inner(r.tree.str(), r.tree.str(), &in_turn, {}).ok());
    ASSERT_TRUE(build::generate_one_inner(r.tree.str(), tree->root.path().string(), &in_turn, {}).ok());
  }
  const cache::CacheDiff& want = *in_turn.diff();
  ASSERT_FALSE(want.reused.empty());

  auto d = delta::graph_delta_vs_rev(r.tree.str(), "HEAD~1");
  ASSERT_TRUE(d.ok()) << d.error().message;
  EXPECT_EQ(d->answer.files.reused, want.reused.size());
  EXPECT_EQ(d->answer.files.reparsed, want.reparsed.size());
  EXPECT_EQ(d->answer.files.evicted, want.evicted.size());

  cache::ParseCache saved = cache::ParseCache::load(r.tree.str());
  ASSERT_TRUE(build::generate_one_inner(r.tree.str(), r.tree.str(), &saved, {}).ok());
  EXPECT_TRUE(saved.diff()->reparsed.empty()) << cap.take();
}

TEST(HistoryGit, FrontRefusals) {
  Repo r;
  tarv_testing::StderrCapture cap;
  auto missing = delta::graph_delta_vs_rev(r.tree.str() + "/nope", "HEAD");
  EXPECT_EQ(missing.error().message, "not a directory: " + r.tree.str() + "/nope");
  for (const std::string& bad : std::vector<std::string>{"--output=x", "no-such-rev", std::string("HEAD\0x", 6)}) {
    auto d = delta::graph_delta_vs_rev(r.tree.str(), bad);
    ASSERT_FALSE(d.ok()) << bad;
    EXPECT_EQ(d.error().message.rfind("not a git work tree or unknown rev ", 0), 0u) << d.error().message;
  }
  EXPECT_FALSE(fs::exists(r.tree.path(".tarv/graph/parse_cache.bin")));
  EXPECT_FALSE(fs::exists(r.tree.path("x")));
}

TEST(HistoryGit, CochangeAgainstARevision) {
  Repo r;
  tarv_testing::StderrCapture cap;
  auto clean = cochange::cochange_vs_rev(r.tree.str(), "HEAD", {});
  ASSERT_TRUE(clean.ok());
  EXPECT_TRUE(clean->query_files.empty());
  r.tree.write("new.go", "package main\n");
  auto changed = cochange::cochange_vs_rev(r.tree.str(), "HEAD~1", {});
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(changed->query_files, (std::vector<std::string>{"helper.go", "main.go", "new.go", "util.go"}));
  EXPECT_EQ(changed->absence->query, "rev HEAD~1");
  EXPECT_FALSE(fs::exists(r.tree.path(".tarv")));
}

TEST(HistoryGit, TimelineBuildsTheWindow) {
  Repo r;
  tarv_testing::StderrCapture cap;
  timeline::TimelineArgs args;
  args.revs = 0;
  EXPECT_EQ(timeline::build_timeline(r.tree.str(), args).error().message,
            "a timeline window holds 1..=200 revs, not 0");
  args.revs = 201;
  EXPECT_FALSE(timeline::build_timeline(r.tree.str(), args).ok());
  args.revs = 20;
  args.persist = false;
  auto built = timeline::build_timeline(r.tree.str(), args);
  ASSERT_TRUE(built.ok()) << built.error().message;
  EXPECT_EQ(built->revs.size(), 3u);  // the chain is shorter than the window
  EXPECT_FALSE(built->written.has_value());
  EXPECT_FALSE(fs::exists(r.tree.path(".tarv/graph/timeline.gmap")));
  EXPECT_NE(cap.take().find(" revs=3 built=3 skipped=0 "), std::string::npos);

  args.persist = true;
  ASSERT_TRUE(timeline::build_timeline(r.tree.str(), args).ok());
  auto store = timeline::load_timeline(r.tree.str());
  ASSERT_TRUE(store.ok()) << store.error().message;
  EXPECT_EQ(store->revs.size(), 3u);
  EXPECT_EQ(store->revs[2].subject, "three");
  auto view = timeline::as_of(*store, "1");
  ASSERT_TRUE(view.ok());
  EXPECT_EQ(view->rev.subject, "two");
}

// Every stored node row carries the file and line of the last revision that
// had its id: `gone` moves down and leaves, `back` leaves and comes back
// further down, `stays` moves down in every revision.
TEST(HistoryGit, TimelineRowsKeepTheFactsOfTheLastRevisionWithTheirId) {
  tarv_testing::GitRepo tree;
  tree.write("go.mod", "module example.com/app\n\ngo 1.21\n");
  const char* revisions[] = {
      "package main\n\nfunc gone() {\n}\n\nfunc back() {\n}\n\nfunc stays() {\n}\n",
      "package main\n\n\nfunc gone() {\n}\n\nfunc stays() {\n}\n",
      "package main\n\n\n\nfunc stays() {\n}\n\nfunc back() {\n}\n",
      "package main\n\n\n\n\nfunc stays() {\n}\n\nfunc back() {\n}\n",
  };
  for (const char* text : revisions) {
    tree.write("a.go", text);
    tree.commit("step");
  }
  tarv_testing::StderrCapture cap;
  ASSERT_TRUE(timeline::build_timeline(tree.str(), timeline::TimelineArgs{}).ok());
  auto store = timeline::load_timeline(tree.str());
  ASSERT_TRUE(store.ok()) << store.error().message;
  std::map<std::string, std::vector<std::string>> rows;
  for (const auto& n : store->nodes) {
    const std::string& qname = store->strings[n.qname];
    for (std::string name : {"gone", "back", "stays"})
      if (qname.ends_with("::" + name))
        rows[name].push_back(fmt::format("{}:{} [{}, {})", n.file ? store->strings[n.file - 1] : "-", n.line,
                                         n.from_rev, n.until_rev == UINT32_MAX ? "open" : std::to_string(n.until_rev)));
  }
  EXPECT_EQ(rows["gone"], (std::vector<std::string>{"a.go:4 [0, 2)"}));
  EXPECT_EQ(rows["back"], (std::vector<std::string>{"a.go:9 [0, 1)", "a.go:9 [2, open)"}));
  EXPECT_EQ(rows["stays"], (std::vector<std::string>{"a.go:6 [0, open)"}));
}

// A failure inside a build reaches each revision answer as its internal
// error (not a thrown exception, not a skipped commit).
TEST(HistoryGit, AWorkerFailureInsideTheBuildsIsTheAnswersInternalError) {
  Repo r;
  tarv_testing::StderrCapture cap;
  build::lang_build::plant_group_failure("go");
  timeline::TimelineArgs args;
  args.persist = false;
  const std::vector<std::pair<std::string, tarv_core::Error>> got{
      {"delta", delta::graph_delta_vs_rev(r.tree.str(), "HEAD~1").error()},
      {"cochange", cochange::cochange_vs_rev(r.tree.str(), "HEAD~1", {}).error()},
      {"timeline", timeline::build_timeline(r.tree.str(), args).error()},
  };
  build::lang_build::plant_group_failure("");
  for (const auto& [answer, error] : got) {
    EXPECT_EQ(error.kind, tarv_core::Error::Kind::internal) << answer;
    EXPECT_EQ(error.message, "planted failure in the go group") << answer;
  }
}

TEST(HistoryGit, TimelineRefusesALinkedLayoutDirectory) {
  Repo r;
  tarv_testing::TempTree outside;
  fs::create_directory_symlink(outside.root(), r.tree.path(".tarv"));
  tarv_testing::StderrCapture cap;
  timeline::TimelineArgs args;
  args.revs = 1;
  auto built = timeline::build_timeline(r.tree.str(), args);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().message.rfind("create ", 0), 0u) << built.error().message;
  EXPECT_TRUE(fs::is_empty(outside.root()));
}

}  // namespace history_git_test
}  // namespace tarv_engine
