// Trying a candidate: how many builds the distinct overlay texts cost.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/src/overlay_loop/trial.h"
#include "engine/src/pipeline/steps/build_snapshot.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine::overlay_loop::trial {
namespace overlay_loop_trial_test {

// A byte-order mark changes no build (the loader drops it, and so does the
// merge), so a file that has one costs the builds the same file without it
// costs: a candidate the file already holds is one build, and a stanza whose
// removal gives back the file is none of its own.
TEST(OverlayLoopTry, AByteOrderMarkCostsNoBuild) {
  const std::string file = "version = 1\n[constants]\nHOST = \"billing\"\n";
  const std::string edge = "[[edge]]\nfrom = \"main::main\"\nto = \"main::helper\"\ncategory = \"CALLS\"\n";
  struct Case {
    const char* name;
    std::string overlay;
    std::string candidate;
    size_t builds;
  };
  const Case cases[] = {
      {"held constant", file, "[constants]\nHOST = \"billing\"\n", 1},
      {"held constant, marked file", "\xEF\xBB\xBF" + file, "[constants]\nHOST = \"billing\"\n", 1},
      {"new edge", file, edge, 2},
      {"new edge, marked file", "\xEF\xBB\xBF" + file, edge, 2},
  };
  for (const Case& c : cases) {
    tarv_testing::TempTree tree;
    tree.write("go.mod", "module example.com/m\n\ngo 1.21\n");
    tree.write("main.go", "package main\n\nfunc helper() {}\n\nfunc main() { helper() }\n");
    tree.write(".tarv/overlay.toml", c.overlay);
    auto report = try_candidate({tree.str()}, c.candidate, TrySettings{});
    ASSERT_TRUE(report.ok()) << c.name << ": " << report.error().message;
    EXPECT_EQ(report->builds, c.builds) << c.name;
    EXPECT_EQ(report->stanzas.size(), 1u) << c.name;
  }
}

// The candidate joins the first path's overlay: when that path is no
// directory, nothing is built, rather than the candidate standing in for the
// overlay of the next repository (and the builds writing its caches).
TEST(OverlayLoopTry, APrimaryThatIsNoDirectoryBuildsNothing) {
  tarv_testing::TempTree tree;
  tree.write("other/main.go", "package main\n\nfunc helper() {}\n\nfunc main() {}\n");
  tree.write("plain", "not a tree\n");
  const std::string candidate = "[entrypoints]\nqnames = [\"main::helper\"]\n";
  for (const char* primary : {"missing", "plain"}) {
    const std::string path = tree.path(primary).string();
    auto report = try_candidate({path, tree.path("other").string()}, candidate, TrySettings{});
    ASSERT_FALSE(report.ok()) << primary;
    EXPECT_NE(report.error().message.find(path), std::string::npos) << report.error().message;
    EXPECT_FALSE(std::filesystem::exists(tree.path("other/.tarv"))) << primary;
  }
}

// Paths that name the first repository again, or no directory, add no
// repository: the trial builds the first alone, saving its parse cache and
// no build snapshot of a trial text.
TEST(OverlayLoopTry, PathsNamingOneRepositoryBuildItAlone) {
  tarv_testing::TempTree tree;
  tree.write("repo/main.go", "package main\n\nfunc helper() {}\n\nfunc main() {}\n");
  const std::string repo = tree.path("repo").string();
  const std::string candidate = "[entrypoints]\nqnames = [\"main::helper\"]\n";
  auto alone = try_candidate({repo}, candidate, TrySettings{});
  ASSERT_TRUE(alone.ok()) << alone.error().message;
  std::filesystem::remove_all(tree.path("repo/.tarv"));
  auto again = try_candidate({repo, repo + "/", tree.path("missing").string()}, candidate, TrySettings{});
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(again->to_json(), alone->to_json());
  EXPECT_TRUE(std::filesystem::exists(tree.path("repo").append(std::string(cache::kCacheRel))));
  EXPECT_FALSE(std::filesystem::exists(tree.path("repo").append(std::string(build::snapshot::kSnapshotRel))));
}

}  // namespace overlay_loop_trial_test
}  // namespace tarv_engine::overlay_loop::trial
