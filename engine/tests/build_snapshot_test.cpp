#include "engine/src/build/build_snapshot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "engine/src/build/cache.h"
#include "engine/src/build/driver.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine::build {
namespace build_snapshot_test {

using tarv_testing::TempTree;

constexpr std::string_view kServed = "unchanged: graph served from the build snapshot";

void make_repo(const TempTree& t) {
  t.write("go.mod", "module example.com/shop\n");
  t.write("main.go",
          "package main\n\nimport \"example.com/shop/lib\"\n\nfunc main() { lib.A() }\n");
  t.write("lib/lib.go", "package lib\n\n// A answers.\nfunc A() int { return B() }\n\nfunc B() int { return 1 }\n");
  t.write("web/package.json", "{\"name\": \"web\"}");
  t.write("web/src/app.ts", "export function go() { return fetch('/api/items'); }\n");
  t.write("native/util.c", "#include \"util.h\"\nint twice(int x) { return 2 * x; }\n");
  t.write("native/util.h", "int twice(int x);\n");
  t.write("README.md", "# Shop\n\nSee `lib.A`.\n");
  t.write(".gitignore", "out/\n");
}

struct Built {
  GenerateResult result;
  std::string err;
};

Built build(const TempTree& t, bool incremental) {
  testing::internal::CaptureStderr();
  BuildOutcome r = generate_one_opts(t.str(), incremental, {});
  Built run{{}, testing::internal::GetCapturedStderr()};
  EXPECT_TRUE(std::holds_alternative<GenerateResult>(r)) << std::get<std::string>(r);
  if (auto* g = std::get_if<GenerateResult>(&r)) run.result = std::move(*g);
  return run;
}

void expect_same(const GenerateResult& a, const GenerateResult& b) {
  EXPECT_TRUE(a.graph == b.graph);
  EXPECT_EQ(a.labels, b.labels);
  EXPECT_EQ(a.roots, b.roots);
  EXPECT_EQ(a.parse_errors, b.parse_errors);
  EXPECT_EQ(a.node_count, b.node_count);
  EXPECT_EQ(a.edge_count, b.edge_count);
}

TEST(SnapshotTest, AnUnchangedTreeIsServedTheColdGraph) {
  TempTree t;
  make_repo(t);
  const Built cold = build(t, false);
  ASSERT_GT(cold.result.node_count, 10u);
  const Built first = build(t, true);
  EXPECT_EQ(first.err.find(kServed), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(t.path(snapshot::kSnapshotRel)));
  const Built served = build(t, true);
  EXPECT_NE(served.err.find(kServed), std::string::npos) << served.err;
  expect_same(served.result, cold.result);
  ASSERT_EQ(served.result.repos.size(), 1u);
  EXPECT_EQ(served.result.repos[0].walk.files.size(), cold.result.repos[0].walk.files.size());

  // Purging the parse cache takes the snapshot with it.
  ASSERT_FALSE(cache::ParseCache::purge(t.str()));
  EXPECT_FALSE(std::filesystem::exists(t.path(snapshot::kSnapshotRel)));
}

// Every input of the build, in the walk or outside it, retires the snapshot:
// the next incremental build is the cold build of the changed tree.
TEST(SnapshotTest, EveryInputRetiresTheSnapshot) {
  struct Case {
    const char* name;
    std::function<void(const TempTree&)> change;
  };
  const Case cases[] = {
      {"edited source", [](const TempTree& t) { t.write("lib/lib.go", "package lib\n\nfunc A() int { return 2 }\n"); }},
      {"new source", [](const TempTree& t) { t.write("lib/more.go", "package lib\n\nfunc C() {}\n"); }},
      {"removed source", [](const TempTree& t) { std::filesystem::remove(t.path("web/src/app.ts")); }},
      {"overlay", [](const TempTree& t) { t.write(".tarv/overlay.toml", "version = 1\n[constants]\nAPI = \"/v2\"\n"); }},
      {"ignored compilation database",
       [](const TempTree& t) {
         t.write("out/compile_commands.json",
                 "[{\"directory\": \"" + t.str() + "\", \"file\": \"native/util.c\", \"command\": \"cc -I" + t.str() +
                     "/native -c native/util.c\"}]");
       }},
      {"document snapshot",
       [](const TempTree& t) {
         t.write(".tarv/docs-snapshot/manifest.jsonl",
                 "{\"id\":\"d1\",\"title\":\"Runbook\",\"path\":\"docs/runbook.md\",\"text\":\"# Runbook\\n\"}\n");
       }},
      {"environment", [](const TempTree&) { ::setenv("TARV_API_PREFIXES", "/api", 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree t;
    make_repo(t);
    build(t, true);
    ASSERT_NE(build(t, true).err.find(kServed), std::string::npos);
    c.change(t);
    const Built after = build(t, true);
    EXPECT_NE(after.err.find("build snapshot not used: fingerprint differs"), std::string::npos) << after.err;
    expect_same(after.result, build(t, false).result);
    // The rebuilt graph is the new snapshot.
    const Built again = build(t, true);
    EXPECT_NE(again.err.find(kServed), std::string::npos) << again.err;
    expect_same(again.result, after.result);
    ::unsetenv("TARV_API_PREFIXES");
  }
}

// A damaged, foreign or linked snapshot is no snapshot: the build runs and
// writes a sound one.
TEST(SnapshotTest, DamagedSnapshotsAreRebuilt) {
  struct Case {
    const char* name;
    std::function<void(const TempTree&, const std::filesystem::path&)> damage;
    const char* why;
  };
  const Case cases[] = {
      {"flipped byte",
       [](const TempTree&, const std::filesystem::path& f) {
         std::fstream s(f, std::ios::in | std::ios::out | std::ios::binary);
         s.seekp(static_cast<std::streamoff>(std::filesystem::file_size(f) / 2));
         s.put('\x5a');
       },
       "checksum mismatch"},
      {"truncated",
       [](const TempTree&, const std::filesystem::path& f) { std::filesystem::resize_file(f, 40); },
       "truncated header"},
      {"foreign", [](const TempTree& t, const std::filesystem::path&) { t.write(snapshot::kSnapshotRel, "TARVGMAP..."); },
       "truncated header"},
      {"other format",
       [](const TempTree& t, const std::filesystem::path&) {
         t.write(snapshot::kSnapshotRel, std::string(64, 'x'));
       },
       "not a build snapshot"},
      {"link",
       [](const TempTree& t, const std::filesystem::path& f) {
         std::filesystem::rename(f, t.path("elsewhere.bin"));
         t.symlink(t.path("elsewhere.bin").string(), snapshot::kSnapshotRel);
       },
       "build snapshot not used: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree t;
    make_repo(t);
    build(t, true);
    c.damage(t, t.path(snapshot::kSnapshotRel));
    const Built after = build(t, true);
    EXPECT_NE(after.err.find(c.why), std::string::npos) << after.err;
    expect_same(after.result, build(t, false).result);
    const Built again = build(t, true);
    EXPECT_NE(again.err.find(kServed), std::string::npos) << again.err;
  }
}

TEST(SnapshotTest, OnlySingleRepositoryBuildsKeepOne) {
  TempTree a, b;
  make_repo(a);
  make_repo(b);
  testing::internal::CaptureStderr();
  BuildOutcome r = generate_many_opts({a.str(), b.str()}, true, {});
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(std::holds_alternative<GenerateResult>(r));
  EXPECT_FALSE(std::filesystem::exists(a.path(snapshot::kSnapshotRel)));
  EXPECT_FALSE(std::filesystem::exists(b.path(snapshot::kSnapshotRel)));
}

}  // namespace build_snapshot_test
}  // namespace tarv_engine::build
