#include "core/src/under_root.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/src/temp_tree.h"

namespace ur = tarv_core::under_root;
namespace fs = std::filesystem;
using tarv_core::file_read::ReadStatus;
using tarv_testing::TempTree;

namespace {

// A repository with its cache file, and a directory outside it holding the
// files a planted link would reach.
struct Fixture {
  TempTree t;
  fs::path repo = t.path("repo");
  Fixture() {
    t.write("repo/.tarv/graph/parse_cache.bin", "cache");
    t.write("outside/graph/parse_cache.bin", "theirs");
    t.write("outside/parse_cache.bin", "theirs");
  }
  void plant(const std::string& rel) {
    fs::remove_all(repo / rel);
    t.symlink(t.path("outside").string(), "repo/" + rel);
  }
  bool outside_intact() const {
    return fs::exists(t.path("outside/graph/parse_cache.bin")) && fs::exists(t.path("outside/parse_cache.bin"));
  }
};

}  // namespace

TEST(UnderRoot, RemovesAndReadsThroughPlainDirectories) {
  Fixture f;
  auto r = ur::read_file(f.repo, ".tarv/graph/parse_cache.bin", 1024);
  ASSERT_EQ(r.status, ReadStatus::Ok);
  EXPECT_EQ(r.text, "cache");
  EXPECT_EQ(ur::remove_file(f.repo, ".tarv/graph/parse_cache.bin"), std::nullopt);
  EXPECT_FALSE(fs::exists(f.repo / ".tarv/graph/parse_cache.bin"));
  // Nothing left to remove, or no directory on the way: not a failure.
  EXPECT_EQ(ur::remove_file(f.repo, ".tarv/graph/parse_cache.bin"), std::nullopt);
  EXPECT_EQ(ur::remove_file(f.repo, "no/such/file"), std::nullopt);
  EXPECT_EQ(ur::remove_file(f.t.path("missing-root"), "a/b"), std::nullopt);
  EXPECT_EQ(ur::read_file(f.repo, "no/such/file", 1024).status, ReadStatus::Missing);
}

TEST(UnderRoot, NeverFollowsALinkOnTheWay) {
  for (std::string link : {".tarv", ".tarv/graph"}) {
    Fixture f;
    f.plant(link);
    auto fault = ur::remove_file(f.repo, ".tarv/graph/parse_cache.bin");
    ASSERT_TRUE(fault) << link;
    EXPECT_EQ(fault->text(), "refusing to follow the symbolic link " + (f.repo / link).string());
    EXPECT_EQ(ur::read_file(f.repo, ".tarv/graph/parse_cache.bin", 1024).status, ReadStatus::NotRegular) << link;
    auto opened = ur::open_dir(f.repo, ".tarv/graph", true);
    EXPECT_FALSE(opened.dir) << link;
    EXPECT_TRUE(f.outside_intact()) << link;
  }
}

TEST(UnderRoot, ALinkAtTheFileIsRemovedNotItsTarget) {
  Fixture f;
  fs::remove(f.repo / ".tarv/graph/parse_cache.bin");
  f.t.symlink(f.t.path("outside/parse_cache.bin").string(), "repo/.tarv/graph/parse_cache.bin");
  EXPECT_EQ(ur::read_file(f.repo, ".tarv/graph/parse_cache.bin", 1024).status, ReadStatus::NotRegular);
  EXPECT_EQ(ur::remove_file(f.repo, ".tarv/graph/parse_cache.bin"), std::nullopt);
  EXPECT_FALSE(fs::is_symlink(f.repo / ".tarv/graph/parse_cache.bin"));
  EXPECT_TRUE(f.outside_intact());
}

TEST(UnderRoot, CreatesMissingDirectoriesOnlyWhenAsked) {
  TempTree t;
  auto none = ur::open_dir(t.root(), "a/b", false);
  ASSERT_TRUE(none.fault);
  EXPECT_TRUE(none.fault->missing());
  auto made = ur::open_dir(t.root(), "a/b", true);
  EXPECT_TRUE(made.dir);
  EXPECT_TRUE(fs::is_directory(t.path("a/b")));
  // A file where a directory is wanted, and a step up, are failures.
  t.write("f", "x");
  auto file = ur::open_dir(t.root(), "f/g", true);
  ASSERT_TRUE(file.fault);
  EXPECT_EQ(file.fault->error, ENOTDIR);
  EXPECT_TRUE(ur::open_dir(t.root(), "a/../..", false).fault);
}
