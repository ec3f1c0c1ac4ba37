#include "core/src/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace atomic_file_test {

using namespace tarv_core::atomic_file;
namespace fs = std::filesystem;

namespace {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tarv-atomic-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ino_t inode(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_ino;
}

// Every entry of a directory tree, so a test can see that no temporary file
// was left behind.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(AtomicFile, WritesReplacesAndSkipsUnchanged) {
  TempDir t;
  const fs::path target = t.path() / ".tarv" / "graph" / "manifest.json";

  WriteResult r = write_file(target, "one");
  ASSERT_TRUE(r) << r.error;
  EXPECT_TRUE(r.written);
  EXPECT_EQ(slurp(target), "one");

  const ino_t first = inode(target);
  r = write_file_if_changed(target, "one");
  ASSERT_TRUE(r) << r.error;
  EXPECT_FALSE(r.written);
  EXPECT_EQ(inode(target), first);  // not rewritten

  r = write_file_if_changed(target, "two");
  ASSERT_TRUE(r) << r.error;
  EXPECT_TRUE(r.written);
  EXPECT_EQ(slurp(target), "two");
  EXPECT_NE(inode(target), first);  // replaced by rename, never edited in place

  ASSERT_TRUE(write_file(target, ""));
  EXPECT_EQ(slurp(target), "");
  EXPECT_EQ(listing(t.path()), (std::vector<std::string>{".tarv", ".tarv/graph", ".tarv/graph/manifest.json"}));

  WriteOptions no_dirs;
  no_dirs.create_dirs = false;
  r = write_file(t.path() / "missing" / "f", "x", no_dirs);
  EXPECT_FALSE(r);
  EXPECT_NE(r.error.find("cannot open directory"), std::string::npos) << r.error;
}

TEST(AtomicFile, ConfinedToRoot) {
  TempDir t, outside;
  const fs::path repo = t.path() / "repo";
  fs::create_directories(repo / ".tarv");
  WriteOptions in_repo;
  in_repo.root = repo;

  struct Row {
    fs::path target;
    std::string_view error_part;  // empty: the write succeeds
  };
  fs::create_directory_symlink(outside.path(), repo / ".tarv" / "graph");
  fs::create_directory_symlink(repo / ".tarv", repo / "inner-link");
  fs::create_symlink(outside.path() / "victim", repo / ".tarv" / "cells.jsonl");
  const Row rows[] = {
      {repo / ".tarv" / "ok.json", ""},
      {repo / ".tarv" / "new" / "deep" / "ok.json", ""},
      {repo / ".tarv" / "graph" / "manifest.json", "refusing to follow the symbolic link"},
      {repo / "inner-link" / "x.json", "refusing to follow the symbolic link"},
      {repo / ".." / "escape.json", "is outside"},
      {outside.path() / "x.json", "is outside"},
      {repo, "is outside"},
  };
  for (const auto& r : rows) {
    WriteResult w = write_file(r.target, "data", in_repo);
    if (r.error_part.empty()) {
      EXPECT_TRUE(w) << r.target << ": " << w.error;
    } else {
      EXPECT_FALSE(w) << r.target;
      EXPECT_NE(w.error.find(r.error_part), std::string::npos) << w.error;
    }
  }
  EXPECT_TRUE(fs::is_empty(outside.path()));

  // A link in the target's own place is replaced, never written through.
  ASSERT_TRUE(write_file(repo / ".tarv" / "cells.jsonl", "rows", in_repo));
  EXPECT_FALSE(fs::is_symlink(repo / ".tarv" / "cells.jsonl"));
  EXPECT_EQ(slurp(repo / ".tarv" / "cells.jsonl"), "rows");
  EXPECT_FALSE(fs::exists(outside.path() / "victim"));
}

TEST(AtomicFile, StreamingWriterCommitsOrLeavesTargetAlone) {
  TempDir t;
  const fs::path target = t.path() / "shard.gmap";
  ASSERT_TRUE(write_file(target, "old"));

  {
    AtomicWriter w;
    ASSERT_FALSE(w.open(target));
    ASSERT_FALSE(w.write("partial"));
    // Dropped without a commit: the target keeps its bytes.
  }
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(listing(t.path()), std::vector<std::string>{"shard.gmap"});

  std::string big(200 * 1024, 'x');
  AtomicWriter w;
  ASSERT_FALSE(w.open(target));
  for (char c : std::string_view("abc")) ASSERT_FALSE(w.write(std::string(1, c)));
  ASSERT_FALSE(w.write(big));
  ASSERT_FALSE(w.write("z"));
  ASSERT_FALSE(w.commit());
  EXPECT_EQ(slurp(target), "abc" + big + "z");
  EXPECT_EQ(listing(t.path()), std::vector<std::string>{"shard.gmap"});
  EXPECT_TRUE(w.commit().has_value());  // nothing left to commit
}

// Files larger than the stretch handed to the disk at a time, written whole
// and streamed, keep every byte in its place.
TEST(AtomicFile, LargeFilesHandedToTheDiskInStretchesKeepTheirBytes) {
  TempDir t;
  std::string big(17 * 1024 * 1024 + 123, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) >> 7);
  ASSERT_TRUE(write_file(t.path() / "whole.gmap", big));
  EXPECT_TRUE(slurp(t.path() / "whole.gmap") == big);

  AtomicWriter w;
  ASSERT_FALSE(w.open(t.path() / "streamed.gmap"));
  for (size_t at = 0; at < big.size(); at += 300 * 1024)
    ASSERT_FALSE(w.write(std::string_view(big).substr(at, 300 * 1024)));
  ASSERT_FALSE(w.commit());
  EXPECT_TRUE(slurp(t.path() / "streamed.gmap") == big);
}

TEST(AtomicFile, ConcurrentWritersNeverMix) {
  TempDir t;
  const fs::path target = t.path() / "cells.jsonl";
  std::vector<std::string> contents;
  for (int i = 0; i < 8; ++i) contents.push_back(std::string(50'000 + i, static_cast<char>('a' + i)));
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 20; ++k) EXPECT_TRUE(write_file(target, contents[i]));
    });
  for (auto& th : threads) th.join();
  const std::string final_bytes = slurp(target);
  EXPECT_NE(std::find(contents.begin(), contents.end(), final_bytes), contents.end());
  EXPECT_EQ(listing(t.path()), std::vector<std::string>{"cells.jsonl"});
}

TEST(AtomicFile, TemporaryFilesOfWritersNoLongerRunningAreRemoved) {
  TempDir dir;
  // A process that has exited: its id names no running process.
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string mine = std::to_string(::getpid());
  const std::string dead = std::to_string(gone);
  const std::vector<std::string> names = {"manifest.json.tmp." + dead + ".0", "cells.jsonl.tmp." + dead + ".12",
                                          "manifest.json.tmp." + mine + ".3", "notes.tmp." + dead,
                                          "repo-1.gmap",  "x.tmp.1.2.bak"};
  for (const std::string& n : names) std::ofstream(dir.path() / n) << "x";
  fs::create_directories(dir.path() / "sub");
  std::ofstream(dir.path() / "sub" / ("a.tmp." + dead + ".1")) << "x";
  EXPECT_EQ(remove_dead_temps(dir.path(), ""), 2u);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"manifest.json.tmp." + mine + ".3", "notes.tmp." + dead, "repo-1.gmap",
                                            "sub", "x.tmp.1.2.bak"}));
  EXPECT_EQ(remove_dead_temps(dir.path(), "sub"), 1u);
  EXPECT_EQ(temp_owner("a.tmp.12.3"), 12);
  EXPECT_EQ(temp_owner("a.tmp.12"), std::nullopt);
  EXPECT_EQ(temp_owner(".tmp.1.2"), std::nullopt);
}

}  // namespace atomic_file_test
