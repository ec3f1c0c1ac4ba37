#include "code-domain/src/repo/walk_gating.h"

#include <gtest/gtest.h>

#include "testing/src/temp_tree.h"

namespace tarv_code_domain::walk_gating {
namespace repo_walk_gating_test {

using tarv_testing::TempTree;

TEST(IgnoreStackTest, InnermostIgnoreFileDecidesAndNegationReincludes) {
  TempTree t;
  t.write(".gitignore", "*.log\nbuild/\n!keep.log\ngen/\n");
  t.write("sub/.gitignore", "!*.log\nsecret.txt\n");
  IgnoreStack root = IgnoreStack::with_skip(t.str(), {});
  ASSERT_TRUE(root.push_dir(t.str()));
  IgnoreStack sub = root;
  ASSERT_TRUE(sub.push_dir(t.path("sub").string()));
  EXPECT_FALSE(root.push_dir(t.path("nothing-here").string()));

  struct Case {
    const IgnoreStack* stack;
    const char* rel;
    bool is_dir;
    bool ignored;
  } cases[] = {
      {&root, "a.log", false, true},
      {&root, "keep.log", false, false},       // a later negated line wins
      {&sub, "sub/x.log", false, false},       // the inner file decides first
      {&sub, "sub/secret.txt", false, true},
      {&root, "other/secret.txt", false, false},
      {&root, "build", true, true},
      {&root, "build", false, false},          // directory-only line
      {&root, "gen/deep/a.go", false, true},   // a parent matches
      {&sub, "subx/secret.txt", false, false}, // "sub" is not a prefix of "subx"
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.stack->is_ignored(t.path(c.rel).string(), c.is_dir), c.ignored) << c.rel;
  // Copies are independent: the sibling never sees sub's rules.
  EXPECT_FALSE(root.is_ignored(t.path("sub/secret.txt").string(), false));
}

TEST(IgnoreStackTest, BadLineIsReportedAndTheRestApplies) {
  TempTree t;
  t.write(".gitignore", "a{b\nvalid.txt\n");
  IgnoreStack s = IgnoreStack::with_skip(t.str(), {});
  testing::internal::CaptureStderr();
  ASSERT_TRUE(s.push_dir(t.str()));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("error parsing glob"), std::string::npos) << err;
  EXPECT_TRUE(s.is_ignored(t.path("valid.txt").string(), false));
}

TEST(IgnoreStackTest, ByteOrderMarkIsNoPartOfTheFirstRule) {
  TempTree t;
  t.write(".gitignore", "\xEF\xBB\xBF" "first.go\r\nsecond.go\r\n");
  IgnoreStack s = IgnoreStack::with_skip(t.str(), {});
  ASSERT_TRUE(s.push_dir(t.str()));
  EXPECT_TRUE(s.is_ignored(t.path("first.go").string(), false));
  EXPECT_TRUE(s.is_ignored(t.path("second.go").string(), false));
  EXPECT_FALSE(s.is_ignored(t.path("third.go").string(), false));
}

TEST(IgnoreStackTest, SkipPatternsExcludeInsideTheRootOnly) {
  TempTree t;
  IgnoreStack s = IgnoreStack::with_skip(t.str(), {"docs/", "/tools"});
  EXPECT_TRUE(s.is_excluded(t.path("docs/a.md").string(), false));
  EXPECT_TRUE(s.is_excluded(t.path("x/docs").string(), true));
  EXPECT_TRUE(s.is_excluded(t.path("tools/a.go").string(), false));
  EXPECT_FALSE(s.is_excluded(t.path("x/tools").string(), true));
  EXPECT_FALSE(s.is_excluded("/elsewhere/docs/a.md", false));
  EXPECT_FALSE(IgnoreStack::with_skip(t.str(), {}).is_excluded(t.path("docs/a.md").string(), false));
}

TEST(IgnoreStackTest, ForRepoReadsTheOverlaySkipList) {
  TempTree t;
  t.write(".tarv/overlay.toml", "version = 1\n[walk]\nskip = [\"gen/\"]\n");
  IgnoreStack s = IgnoreStack::for_repo(t.str());
  EXPECT_TRUE(s.is_excluded(t.path("gen/x.go").string(), false));
  TempTree bare;
  EXPECT_FALSE(IgnoreStack::for_repo(bare.str()).exclude);
}

TEST(DirGateTest, FixedRulesAndIgnoreRules) {
  TempTree t;
  t.write("rs/Cargo.toml", "");
  t.mkdir("rs/target");
  t.mkdir("plain/target");
  t.write("web/package.json", "{}");
  t.mkdir("web/build");
  t.mkdir("tools/build");
  t.write("net/Api.csproj", "");
  t.mkdir("net/bin");
  t.write("net2/obj/project.assets.json", "{}");
  t.mkdir("other/bin");
  t.write("sub/nested/.git", "gitdir: ../x\n");
  t.write("py/env/pyvenv.cfg", "");
  t.write("cache/c/CACHEDIR.TAG", "");
  t.mkdir("ios/Foo.app");
  t.mkdir("ios/.app");
  t.write(".gitignore", "ignored/\n");
  for (auto d : {"node_modules", "vendor", "dist", "src", "ignored", "skipped", ".git", ".tarv", "cmake-build-debug"})
    t.mkdir(d);

  IgnoreStack s = IgnoreStack::with_skip(t.str(), {"skipped/"});
  s.push_dir(t.str());
  struct Case {
    const char* rel;
    Gate gate;
  } cases[] = {
      {"node_modules", Gate::Dependency},   {"vendor", Gate::Dependency},
      {"dist", Gate::BuildOutput},          {"cmake-build-debug", Gate::BuildOutput},
      {"rs/target", Gate::BuildOutput},     {"plain/target", Gate::None},
      {"web/build", Gate::BuildOutput},     {"tools/build", Gate::None},
      {"net/bin", Gate::DotnetOutput},      {"net2/obj", Gate::DotnetOutput},
      {"other/bin", Gate::None},            {"sub/nested", Gate::NestedRepo},
      {"py/env", Gate::Dependency},         {"cache/c", Gate::BuildOutput},
      {"ios/Foo.app", Gate::Bundle},        {"ios/.app", Gate::None},
      {"src", Gate::None},                  {"ignored", Gate::Ignored},
      {"skipped", Gate::Excluded},          {".git", Gate::None},
      {".tarv", Gate::None},
  };
  for (const auto& c : cases) {
    std::string p = t.path(c.rel).string();
    std::string name = std::filesystem::path(p).filename().string();
    EXPECT_EQ(gate_of(p, name, s), c.gate) << c.rel;
    EXPECT_EQ(dir_is_gated(p, name, s), c.gate != Gate::None) << c.rel;
  }
  EXPECT_TRUE(is_skipped_by_name(".git"));
  EXPECT_TRUE(is_skipped_by_name(".tarv"));
  EXPECT_FALSE(is_skipped_by_name("git"));
  EXPECT_TRUE(is_region_gate(Gate::Dependency));
  EXPECT_FALSE(is_region_gate(Gate::Ignored));
  EXPECT_FALSE(is_region_gate(Gate::Excluded));
}

TEST(FileGateTest, MinifiedBundles) {
  EXPECT_TRUE(file_is_gated("app.min.js"));
  EXPECT_TRUE(file_is_gated("x.min.mjs"));
  EXPECT_FALSE(file_is_gated("app.js"));
  EXPECT_FALSE(file_is_gated("min.js"));
}

}  // namespace repo_walk_gating_test
}  // namespace tarv_code_domain::walk_gating
