#include "core/src/under_root.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>
#include <vector>

#include "testing/src/temp_tree.h"

namespace under_root_test {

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

// The walk's reads: from an open root, no link anywhere on the way, the last
// component followed only when asked.
TEST(UnderRoot, ReadsBelowAnOpenRootWithoutLinksOnTheWay) {
  Fixture f;
  f.t.write("repo/src/a.txt", "inside");
  f.t.symlink("a.txt", "repo/src/link.txt");
  f.t.symlink(f.t.path("outside").string(), "repo/swapped");
  ur::Dir root(::open(f.repo.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(root);
  struct Case {
    std::string rel;
    bool follow_last;
    ReadStatus want;
  } cases[] = {
      {"src/a.txt", false, ReadStatus::Ok},
      {"src/link.txt", true, ReadStatus::Ok},
      {"src/link.txt", false, ReadStatus::NotRegular},
      {"swapped/parse_cache.bin", false, ReadStatus::NotRegular},
      {"swapped/parse_cache.bin", true, ReadStatus::NotRegular},
      {"src/../../outside/parse_cache.bin", false, ReadStatus::NotRegular},
      {"src/none.txt", false, ReadStatus::Missing},
      {"src/a.txt/x", false, ReadStatus::Missing},
  };
  for (const Case& c : cases) {
    auto r = ur::read_file_at(root.fd(), c.rel, 1024, c.follow_last);
    EXPECT_EQ(r.status, c.want) << c.rel << " follow_last=" << c.follow_last;
    if (c.want == ReadStatus::Ok) {
      EXPECT_EQ(r.text, "inside") << c.rel;
    }
  }
  EXPECT_TRUE(ur::open_dir_at(root.fd(), "src").dir);
  EXPECT_TRUE(ur::open_dir_at(root.fd(), "").dir);
  auto swapped = ur::open_dir_at(root.fd(), "swapped");
  ASSERT_TRUE(swapped.fault);
  EXPECT_EQ(swapped.fault->error, 0);
}

TEST(UnderRoot, ListsRegularFilesOnlyAndNeverThroughALink) {
  Fixture f;
  f.t.write("repo/.tarv/b.gmap", "b");
  f.t.write("repo/.tarv/a.gmap", "a");
  f.t.symlink(f.t.path("outside/parse_cache.bin").string(), "repo/.tarv/c.gmap");
  auto listed = ur::list_files(f.repo, ".tarv");
  EXPECT_FALSE(listed.fault);
  EXPECT_EQ(listed.files, (std::vector<std::string>{"a.gmap", "b.gmap"}));
  EXPECT_TRUE(ur::list_files(f.repo, "none").files.empty());
  f.plant(".tarv");
  auto linked = ur::list_files(f.repo, ".tarv");
  EXPECT_TRUE(linked.fault);
  EXPECT_TRUE(linked.files.empty());
}

}  // namespace under_root_test
