#include "engine/src/history/git_rev.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/src/git_cmd.h"
#include "engine/src/pipeline/steps/walk.h"
#include "testing/src/git_repo.h"
#include "testing/src/stderr_capture.h"

namespace tarv_engine::git_rev {
namespace git_rev_test {

namespace fs = std::filesystem;
using tarv_testing::GitRepo;
using tarv_testing::StderrCapture;
using tarv_testing::TempTree;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// Runs git in `repo` with `input` on its standard input (for `mktree`).
std::string git_fed(const GitRepo& repo, std::vector<std::string> args, std::string input) {
  tarv_core::git_cmd::Command c;
  c.repo = repo.root();
  c.args = std::move(args);
  c.input = std::move(input);
  c.env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_AUTHOR_NAME", "t"},
           {"GIT_AUTHOR_EMAIL", "t@example.com"}, {"GIT_COMMITTER_NAME", "t"}, {"GIT_COMMITTER_EMAIL", "t@example.com"}};
  tarv_core::git_cmd::Outcome r = tarv_core::git_cmd::run(c);
  EXPECT_TRUE(r.ok()) << c.args[0];
  return trimmed(r.out);
}

// This process's materialised directories under the temporary directory.
size_t own_temp_dirs() {
  const std::string mine = "tarv-delta-" + std::to_string(::getpid()) + "-";
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
    n += e.path().filename().string().rfind(mine, 0) == 0 ? 1 : 0;
  return n;
}

TEST(GitRev, ResolveRefusesOptionLikeTextsAndUnknownRevisions) {
  GitRepo repo;
  repo.write("a.txt", "1");
  std::string first = repo.commit("one");
  repo.git({"tag", "-a", "v1", "-m", "tag"});
  repo.write("a.txt", "2");
  repo.commit("two");

  auto tag = resolve_rev(repo.root(), "v1");
  ASSERT_TRUE(tag.ok()) << tag.error().message;
  EXPECT_EQ(tag->name, "v1");
  EXPECT_EQ(tag->sha, first);  // peeled to the commit
  // A message search: nothing may be written onto its pattern.
  auto found = resolve_rev(repo.root(), ":/one");
  ASSERT_TRUE(found.ok()) << found.error().message;
  EXPECT_EQ(found->sha, first);

  const std::string where = repo.str();
  for (std::string bad : {std::string(""), std::string("--output=x"), std::string("nope"), std::string("a\0b", 3),
                          std::string("^HEAD"), std::string("HEAD^{tree}")}) {
    auto r = resolve_rev(repo.root(), bad);
    ASSERT_FALSE(r.ok()) << bad;
    // A NUL is shown escaped, never cutting the message.
    std::string shown = bad.find('\0') == std::string::npos ? bad : "a\\0b";
    EXPECT_EQ(r.error().message, "not a git work tree or unknown rev " + shown + ": " + where);
  }
  TempTree plain;
  EXPECT_FALSE(resolve_rev(plain.root(), "HEAD").ok());
}

TEST(GitRev, ChangedFilesAndRenames) {
  GitRepo repo;
  repo.write("keep.txt", "k");
  repo.write("old.txt", std::string(200, 'o'));
  repo.write("gone.txt", "g");
  repo.write(".tarv/cells.jsonl", "{}");
  repo.commit("base");
  auto base = resolve_rev(repo.root(), "HEAD");
  ASSERT_TRUE(base.ok());
  repo.git({"mv", "old.txt", "new.txt"});
  fs::remove(repo.path("gone.txt"));
  repo.write("keep.txt", "changed");
  repo.write("untracked.txt", "u");
  repo.write(".tarv/other", "x");

  auto changed = changed_files(repo.root(), *base);
  ASSERT_TRUE(changed.ok()) << changed.error().message;
  EXPECT_EQ(*changed, (std::vector<std::string>{"gone.txt", "keep.txt", "new.txt", "old.txt", "untracked.txt"}));

  EXPECT_EQ(declared_renames(repo.root(), *base), (std::vector<RenamePair>{{"old.txt", "new.txt"}}));
  repo.commit("moved");
  EXPECT_EQ(renames_between(repo.root(), "HEAD~1", "HEAD"), (std::vector<RenamePair>{{"old.txt", "new.txt"}}));
  EXPECT_TRUE(renames_between(repo.root(), "--output=x", "HEAD").empty());
}

// Changes are judged from the bytes read here, as git would judge them
// without filters: content, the executable bit and link targets count, new
// stat data alone does not, and skip-worktree entries stand as indexed.
TEST(GitRev, ChangedFilesJudgedFromTheWorkingBytes) {
  GitRepo repo;
  repo.write("same.txt", "s");
  repo.write("mode.sh", "m");
  repo.write("sparse.txt", "p");
  repo.symlink("same.txt", "link");
  repo.write("sub/inner.txt", std::string(200, 'i'));
  repo.commit("base");
  auto base = resolve_rev(repo.root(), "HEAD");
  ASSERT_TRUE(base.ok());
  repo.write("same.txt", "s");  // rewritten, same bytes
  ::chmod(repo.path("mode.sh").c_str(), 0755);
  repo.git({"update-index", "--skip-worktree", "sparse.txt"});
  fs::remove(repo.path("sparse.txt"));
  fs::remove(repo.path("link"));
  repo.symlink("mode.sh", "link");
  auto changed = changed_files(repo.root(), *base);
  ASSERT_TRUE(changed.ok()) << changed.error().message;
  EXPECT_EQ(*changed, (std::vector<std::string>{"link", "mode.sh"}));
  // With `core.fileMode` off, git sees no change in an executable bit.
  repo.git({"config", "core.fileMode", "false"});
  auto no_modes = changed_files(repo.root(), *base);
  ASSERT_TRUE(no_modes.ok()) << no_modes.error().message;
  EXPECT_EQ(*no_modes, (std::vector<std::string>{"link"}));
  repo.git({"config", "core.fileMode", "true"});

  // From a sub-directory, paths are relative to it.
  repo.write("sub/inner.txt", std::string(200, 'i') + "x");
  auto inner = changed_files(repo.path("sub"), *base);
  ASSERT_TRUE(inner.ok()) << inner.error().message;
  EXPECT_EQ(*inner, (std::vector<std::string>{"inner.txt"}));
  repo.git({"mv", "sub/inner.txt", "sub/moved.txt"});
  EXPECT_EQ(declared_renames(repo.path("sub"), *base), (std::vector<RenamePair>{{"inner.txt", "moved.txt"}}));
}

// A directory replaced by a link to somewhere else holds no file of the
// working tree, as git sees it: the files the index lists below it are gone,
// and nothing is read through the link.
TEST(GitRev, ChangedFilesStopAtALinkOnTheWay) {
  GitRepo repo;
  TempTree outside;
  repo.write("d/f.txt", "kept outside");
  repo.write("old.txt", std::string(200, 'o'));
  repo.commit("base");
  auto base = resolve_rev(repo.root(), "HEAD");
  ASSERT_TRUE(base.ok());
  outside.write("f.txt", "kept outside");
  outside.write("new.txt", std::string(200, 'o'));
  fs::remove_all(repo.path("d"));
  repo.symlink(outside.root().string(), "d");
  // The index names a file below the link whose bytes match the deleted one.
  const std::string oid = trimmed(repo.git({"hash-object", "-w", outside.path("new.txt").string()}));
  repo.git({"update-index", "--add", "--cacheinfo", "100644," + oid + ",d/new.txt"});
  repo.git({"rm", "-q", "--cached", "old.txt"});
  fs::remove(repo.path("old.txt"));

  auto changed = changed_files(repo.root(), *base);
  ASSERT_TRUE(changed.ok()) << changed.error().message;
  EXPECT_EQ(*changed, (std::vector<std::string>{"d", "d/f.txt", "old.txt"}));
  EXPECT_EQ(declared_renames(repo.root(), *base), std::vector<RenamePair>());
}

// A crafted index (git reads one without checking its paths) may name a file
// that climbs out of the tree; it is never looked up there.
TEST(GitRev, ChangedFilesNeverLeaveTheTreeForAnIndexPath) {
  GitRepo repo;
  TempTree outside;
  repo.write("a.txt", "a");
  repo.commit("base");
  auto base = resolve_rev(repo.root(), "HEAD");
  ASSERT_TRUE(base.ok());
  outside.write("f.txt", "f");
  const std::string escaping = "../" + outside.root().filename().string() + "/f.txt";
  const std::string oid = trimmed(repo.git({"rev-parse", "HEAD:a.txt"}));
  // Index version 2: header, entries in path order, an unchecked trailer.
  auto be32 = [](std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
  };
  std::string index = "DIRC";
  be32(index, 2);
  be32(index, 2);
  for (const std::string& path : {escaping, std::string("a.txt")}) {
    std::string entry;
    for (int field = 0; field < 10; ++field) be32(entry, field == 6 ? 0100644 : 0);
    for (size_t i = 0; i < oid.size(); i += 2) entry.push_back(static_cast<char>(std::stoi(oid.substr(i, 2), nullptr, 16)));
    entry.push_back(static_cast<char>(path.size() >> 8));
    entry.push_back(static_cast<char>(path.size() & 0xff));
    entry += path;
    entry.append(8 - entry.size() % 8, '\0');
    index += entry;
  }
  index.append(20, '\0');
  repo.write(".git/index", index);
  ASSERT_NE(repo.git({"ls-files"}).find(escaping), std::string::npos);
  outside.write("f.txt", "a");  // the bytes the index names, were it read

  auto changed = changed_files(repo.root(), *base);
  ASSERT_TRUE(changed.ok()) << changed.error().message;
  EXPECT_EQ(*changed, std::vector<std::string>());
  repo.git({"rm", "-q", "--cached", "a.txt"});
  EXPECT_EQ(declared_renames(repo.root(), *base), std::vector<RenamePair>());
}

// A working file far larger than its blob is changed without being read: a
// sparse file of a terabyte costs the scan nothing. One of its blob's very
// size is still compared byte for byte.
TEST(GitRev, ChangedFilesReadNoHugeFileItsBlobCannotMatch) {
  GitRepo repo;
  const std::string large(65u << 20, 'z');
  repo.write("big.dat", "b");
  repo.write("large.dat", large);
  repo.commit("base");
  auto base = resolve_rev(repo.root(), "HEAD");
  ASSERT_TRUE(base.ok());
  if (::truncate(repo.path("big.dat").c_str(), off_t{1} << 40) != 0) GTEST_SKIP() << "no sparse files here";
  repo.write("large.dat", large);  // rewritten, same bytes
  auto changed = changed_files(repo.root(), *base);
  ASSERT_TRUE(changed.ok()) << changed.error().message;
  EXPECT_EQ(*changed, (std::vector<std::string>{"big.dat"}));
  std::string other = large;
  other.back() = 'y';
  repo.write("large.dat", other);
  changed = changed_files(repo.root(), *base);
  ASSERT_TRUE(changed.ok()) << changed.error().message;
  EXPECT_EQ(*changed, (std::vector<std::string>{"big.dat", "large.dat"}));
}

// An added file too large to pair with any deleted one is never hashed, so a
// sparse terabyte beside a rename costs nothing; a large file that can pair
// still does.
TEST(GitRev, RenamesSkipAddedFilesTooLargeToPair) {
  GitRepo repo;
  const std::string large(65u << 20, 'z');
  repo.write("old.txt", std::string(200, 'o'));
  repo.write("large.dat", large);
  repo.commit("base");
  auto base = resolve_rev(repo.root(), "HEAD");
  ASSERT_TRUE(base.ok());
  repo.git({"mv", "old.txt", "new.txt"});
  repo.git({"mv", "large.dat", "moved.dat"});
  repo.write("moved.dat", large + "more");
  repo.write("huge.dat", "h");
  repo.git({"add", "huge.dat"});
  if (::truncate(repo.path("huge.dat").c_str(), off_t{1} << 40) != 0) GTEST_SKIP() << "no sparse files here";
  auto renames = declared_renames(repo.root(), *base);
  EXPECT_EQ(renames, (std::vector<RenamePair>{{"large.dat", "moved.dat"}, {"old.txt", "new.txt"}}));
}

// A tree whose subtrees repeat one another lists a million paths from a few
// objects: the scan refuses it before keeping any, as the materialisation does.
TEST(GitRev, ChangedFilesRefuseATreeOfTooManyPaths) {
  GitRepo repo;
  const std::string blob = git_fed(repo, {"hash-object", "-w", "--stdin"}, "hi\n");
  std::string tree = git_fed(repo, {"mktree"}, "100644 blob " + blob + "\ta.py\n");
  for (int level = 0; level < 20; ++level)  // 2^20 paths
    tree = git_fed(repo, {"mktree"}, "040000 tree " + tree + "\tx\n040000 tree " + tree + "\ty\n");
  const std::string commit = git_fed(repo, {"commit-tree", "-m", "wide", tree}, "");
  repo.git({"update-ref", "refs/heads/main", commit});
  auto base = resolve_rev(repo.root(), "HEAD");
  ASSERT_TRUE(base.ok());
  auto changed = changed_files(repo.root(), *base);
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error().message, "refusing the rev tree of HEAD: it lists more than 1000000 files");
  EXPECT_EQ(declared_renames(repo.root(), *base), std::vector<RenamePair>());
}

// A repository named by a path relative to the process's directory finds the
// same renames as one named absolutely, though git itself runs inside it.
TEST(GitRev, RenamesOfARepositoryNamedRelatively) {
  GitRepo repo;
  repo.write("old.txt", std::string(200, 'o'));
  repo.write("sub/inner.txt", std::string(200, 'i'));
  repo.commit("base");
  auto base = resolve_rev(repo.root(), "HEAD");
  ASSERT_TRUE(base.ok());
  repo.git({"mv", "old.txt", "new.txt"});
  repo.git({"mv", "sub/inner.txt", "sub/moved.txt"});

  const fs::path before = fs::current_path();
  fs::current_path(repo.root().parent_path());
  const fs::path relative = repo.root().filename();
  auto renames = declared_renames(relative, *base);
  auto inner = declared_renames(relative / "sub", *base);
  fs::current_path(before);
  EXPECT_EQ(renames, (std::vector<RenamePair>{{"old.txt", "new.txt"}, {"sub/inner.txt", "sub/moved.txt"}}));
  EXPECT_EQ(inner, (std::vector<RenamePair>{{"inner.txt", "moved.txt"}}));
}

// A repository at a path whose characters mean something to git beyond the
// path: ':' separates git's list of alternate object directories, and git
// ends a path it prints with a line feed. Its revisions resolve and its
// renames are found.
TEST(GitRev, RepositoriesAtUnusualPaths) {
  for (std::string dir : {"a:b", "ends in lf\n", "ends in cr\r"}) {
    TempTree outer;
    const fs::path top = outer.path(dir);
    fs::create_directories(top);
    auto git = [&](std::vector<std::string> args) {
      tarv_core::git_cmd::Command c;
      c.repo = top;
      c.args = std::move(args);
      c.env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_AUTHOR_NAME", "t"},
               {"GIT_AUTHOR_EMAIL", "t@example.com"}, {"GIT_COMMITTER_NAME", "t"},
               {"GIT_COMMITTER_EMAIL", "t@example.com"}};
      EXPECT_TRUE(tarv_core::git_cmd::run(c).ok()) << c.args[0];
    };
    git({"init", "-q"});
    std::ofstream(top / "old.txt") << std::string(200, 'o');
    git({"add", "-A"});
    git({"commit", "-q", "-m", "base"});
    auto base = resolve_rev(top, "HEAD");
    ASSERT_TRUE(base.ok()) << base.error().message;
    git({"mv", "old.txt", "new.txt"});
    EXPECT_EQ(declared_renames(top, *base), (std::vector<RenamePair>{{"old.txt", "new.txt"}})) << dir;
  }
}

// New names that a line of git's input cannot hold as they stand (a line
// feed, a carriage return at the end, quotes and backslashes beside them)
// still pair with their old names, and cost the other renames nothing.
TEST(GitRev, RenamesToNamesWithLineBreaks) {
  GitRepo repo;
  const std::vector<std::pair<std::string, std::string>> moves = {
      {"plain.txt", "renamed.txt"}, {"a.txt", "line\nfeed.txt"}, {"b.txt", "ends in cr\r"},
      {"c.txt", "q\"uote\\d\n.txt"}};
  for (size_t i = 0; i < moves.size(); ++i) repo.write(moves[i].first, std::string(200, static_cast<char>('a' + i)));
  repo.commit("base");
  auto base = resolve_rev(repo.root(), "HEAD");
  ASSERT_TRUE(base.ok());
  std::vector<RenamePair> expected;
  for (const auto& [from, to] : moves) {
    repo.git({"mv", from, to});
    expected.emplace_back(from, to);
  }
  std::vector<RenamePair> found = declared_renames(repo.root(), *base);
  std::sort(found.begin(), found.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
}

// Finding renames writes nothing into the repository's git directory, even
// where its config asks for a split index (whose shared part git keeps there).
TEST(GitRev, RenamesWriteNothingIntoTheGitDirectory) {
  GitRepo repo;
  repo.write("old.txt", std::string(200, 'o'));
  repo.commit("base");
  auto base = resolve_rev(repo.root(), "HEAD");
  ASSERT_TRUE(base.ok());
  repo.git({"mv", "old.txt", "new.txt"});
  repo.git({"config", "core.splitIndex", "true"});
  repo.git({"config", "splitIndex.maxPercentChange", "0"});
  auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(repo.path(".git"))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = entries();
  EXPECT_EQ(declared_renames(repo.root(), *base), (std::vector<RenamePair>{{"old.txt", "new.txt"}}));
  EXPECT_EQ(entries(), before);
}

// The renames `git diff -M` finds against the working tree, read through
// the working tree itself (none of these repositories has filters).
std::vector<RenamePair> git_diff_renames(const GitRepo& repo, const Rev& base) {
  std::vector<RenamePair> pairs =
      parse_name_status(repo.git({"diff", "--relative", "-M", "--name-status", "-z", base.sha, "--"}));
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

std::string lines_of(char c) {
  std::string out;
  for (int i = 0; i < 20; ++i) out += std::string(20, c) + std::to_string(i) + "\n";
  return out;
}

// Only deleted paths pair with added ones, whatever else changed beside
// them: links and executable files move like any file, an edited move pairs
// by similarity, equal files (d/a.txt and d/b.txt, gone.txt and glib.txt)
// pair as git pairs them, a file may give way to a directory of its name,
// and submodules pair with nothing.
TEST(GitRev, RenamesAmongOtherChanges) {
  GitRepo repo;
  repo.write("run.sh", lines_of('r'));
  ::chmod(repo.path("run.sh").c_str(), 0755);
  repo.symlink("some/where/far/away/to/point/at", "link");
  for (const char* name : {"x", "edited.txt", "d/a.txt", "d/b.txt", "gone.txt", "keep.txt", "mode.sh", "typed",
                           "lib.txt", "glib.txt"})
    repo.write(name, lines_of(name[0]));
  repo.commit("base");
  const std::string commit = trimmed(repo.git({"rev-parse", "HEAD"}));
  repo.git({"update-index", "--add", "--cacheinfo", "160000," + commit + ",sub"});
  repo.git({"update-index", "--add", "--cacheinfo", "160000," + commit + ",mod"});
  repo.git({"update-index", "--add", "--cacheinfo", "160000," + commit + ",gl/sub"});
  repo.git({"commit", "-q", "-m", "submodules"});
  auto base = resolve_rev(repo.root(), "HEAD");
  ASSERT_TRUE(base.ok());

  repo.mkdir("bin");
  repo.git({"mv", "run.sh", "bin/run.sh"});
  repo.git({"mv", "link", "link2"});
  repo.git({"mv", "x", "tmp"});
  repo.mkdir("x");
  repo.git({"mv", "tmp", "x/y"});
  repo.git({"mv", "edited.txt", "edited2.txt"});
  repo.write("edited2.txt", lines_of('e') + "one more\n");
  repo.git({"mv", "d", "e"});
  fs::remove(repo.path("gone.txt"));
  repo.write("new.txt", lines_of('n'));
  repo.git({"add", "new.txt"});
  repo.write("keep.txt", lines_of('K'));
  ::chmod(repo.path("mode.sh").c_str(), 0755);
  fs::remove(repo.path("typed"));
  repo.symlink("keep.txt", "typed");
  // A submodule gives way to a directory holding a moved file, another to
  // a moved file in place of its directory, a third to a submodule of a new
  // name.
  repo.git({"rm", "-q", "--cached", "sub", "mod", "gl/sub"});
  repo.mkdir("sub");
  repo.git({"mv", "lib.txt", "sub/lib.txt"});
  repo.git({"mv", "glib.txt", "gl"});
  repo.git({"update-index", "--add", "--cacheinfo", "160000," + commit + ",mod2"});

  std::vector<RenamePair> found = declared_renames(repo.root(), *base);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<RenamePair>{{"d/a.txt", "e/a.txt"},
                                            {"d/b.txt", "e/b.txt"},
                                            {"edited.txt", "edited2.txt"},
                                            {"glib.txt", "gl"},
                                            {"lib.txt", "sub/lib.txt"},
                                            {"link", "link2"},
                                            {"run.sh", "bin/run.sh"},
                                            {"x", "x/y"}}));
  EXPECT_EQ(found, git_diff_renames(repo, *base));
}

// A repository whose objects live in another one's store still pairs an
// edited move, whose base content git reads from there.
TEST(GitRev, RenamesWithBorrowedObjects) {
  GitRepo origin;
  origin.write("old.txt", lines_of('o'));
  const std::string commit = origin.commit("base");
  GitRepo shared;
  shared.write(".git/objects/info/alternates", origin.path(".git/objects").string() + "\n");
  shared.git({"update-ref", "refs/heads/main", commit});
  shared.git({"reset", "-q", "--hard"});
  auto base = resolve_rev(shared.root(), "HEAD");
  ASSERT_TRUE(base.ok()) << base.error().message;
  EXPECT_FALSE(fs::exists(shared.path(".git/objects/" + commit.substr(0, 2))));
  shared.git({"mv", "old.txt", "new.txt"});
  shared.write("new.txt", lines_of('o') + "one more\n");
  const std::vector<RenamePair> found = declared_renames(shared.root(), *base);
  EXPECT_EQ(found, (std::vector<RenamePair>{{"old.txt", "new.txt"}}));
  EXPECT_EQ(found, git_diff_renames(shared, *base));
}

// Listing untracked files makes git open the ignore file of every directory
// it enters: a FIFO there is refused at once, one where git never looks is
// no obstacle.
TEST(GitRev, UntrackedListingRefusesAFifoIgnoreFileGitWouldOpen) {
  struct Case {
    std::string fifo;  // a `.gitignore` made a FIFO
    std::string from;  // the directory the call is made in
    bool refused;
  } cases[] = {
      {"sub/dir/.gitignore", "", true},
      {"sub/.gitignore", "sub/dir", true},
      {"ignored/deep/.gitignore", "", false},  // the top ignore file says "ignored/"
      {"nested/inner/.gitignore", "", true},   // an empty `.git` does not make a repository
  };
  ::setenv("TARV_GIT_TIMEOUT", "3", 1);
  for (const Case& c : cases) {
    GitRepo repo;
    repo.write(".gitignore", "ignored/\n");
    repo.write("sub/dir/y.go", "package dir\n");
    repo.commit("base");
    auto base = resolve_rev(repo.root(), "HEAD");
    ASSERT_TRUE(base.ok());
    repo.write("sub/dir/new.go", "package dir\n");
    repo.mkdir("ignored/deep");
    repo.mkdir("nested/.git");
    repo.mkdir("nested/inner");
    ASSERT_EQ(::mkfifo(repo.path(c.fifo).c_str(), 0600), 0) << c.fifo;
    auto changed = changed_files(repo.path(c.from), *base);
    if (c.refused) {
      ASSERT_FALSE(changed.ok()) << c.fifo;
      EXPECT_EQ(changed.error().message,
                "refusing to run git: " + repo.path(c.fifo).string() + " is a FIFO, not a regular file");
    } else {
      ASSERT_TRUE(changed.ok()) << c.fifo << ": " << changed.error().message;
      EXPECT_EQ(*changed, (std::vector<std::string>{"sub/dir/new.go"})) << c.fifo;
    }
  }
  ::unsetenv("TARV_GIT_TIMEOUT");
}

TEST(GitRev, WorkTreeConfiguredElsewhereIsRefused) {
  GitRepo repo;
  repo.write("a.txt", "a");
  repo.commit("one");
  TempTree other;
  other.write("secret.txt", "s");
  repo.git({"config", "core.worktree", other.str()});
  auto r = resolve_rev(repo.root(), "HEAD");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("core.worktree"), std::string::npos) << r.error().message;
}

// A `.git` file naming another checkout's git directory would answer with
// that repository's revisions and files: refused, while a real linked work
// tree of the same repository answers as its own.
TEST(GitRev, BorrowedGitDirectoryIsRefused) {
  ::setenv("TARV_GIT_TIMEOUT", "3", 1);
  GitRepo victim;
  victim.write("private.py", "x = 1\n");
  victim.commit("victim");
  TempTree tree;
  tree.write("a.py", "y = 2\n");
  tree.write(".git", "gitdir: " + victim.path(".git").string() + "\n");
  auto r = resolve_rev(tree.root(), "HEAD");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("does not link back to " + tree.str()), std::string::npos) << r.error().message;

  const fs::path linked = tree.path("wt");
  victim.git({"worktree", "add", "-q", linked.string()});
  auto head = resolve_rev(linked, "HEAD");
  ASSERT_TRUE(head.ok()) << head.error().message;
  auto changed = changed_files(linked, *head);
  ASSERT_TRUE(changed.ok()) << changed.error().message;
  EXPECT_TRUE(changed->empty());
  ::unsetenv("TARV_GIT_TIMEOUT");
}

TEST(GitRev, NameStatusRecords) {
  using namespace std::string_literals;
  EXPECT_EQ(parse_name_status("R100\0a\0b\0M\0c\0C075\0d\0e\0D\0f\0"s), (std::vector<RenamePair>{{"a", "b"}}));
  EXPECT_TRUE(parse_name_status("R100\0a"s).empty());  // cut short
  EXPECT_TRUE(parse_name_status(""s).empty());
}

TEST(GitRev, LogRecordsDropBadIdsAndTimes) {
  using namespace std::string_literals;
  const std::string a(40, 'A'), b(64, 'b');
  auto recs = parse_log_records(a + "\0+5\0 subject \0zz\0" "1\0x\0"s + b + "\0-7\0s2\0"s);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].sha, std::string(40, 'a'));
  EXPECT_EQ(recs[0].time, 5);
  EXPECT_EQ(recs[0].subject, " subject ");
  EXPECT_EQ(recs[1].time, -7);
  EXPECT_TRUE(parse_log_records(a + "\0" "99999999999999999999\0s\0"s).empty());
}

TEST(GitRev, FirstParentLogIsOldestFirstAndCapped) {
  for (const char* format : {"sha1", "sha256"}) {
    GitRepo repo(format);
    std::vector<std::string> shas;
    for (int i = 0; i < 4; ++i) {
      repo.write("f.txt", std::to_string(i));
      shas.push_back(repo.commit("c" + std::to_string(i)));
    }
    auto head = resolve_rev(repo.root(), "HEAD");
    ASSERT_TRUE(head.ok());
    auto log = first_parent_log(repo.root(), *head, 3);
    ASSERT_TRUE(log.ok()) << log.error().message;
    ASSERT_EQ(log->size(), 3u);
    EXPECT_EQ((*log)[0].sha, shas[1]);
    EXPECT_EQ((*log)[2].sha, shas[3]);
    EXPECT_EQ((*log)[2].subject, "c3");
    EXPECT_LT((*log)[0].time, (*log)[2].time);
  }
}

TEST(GitRev, FirstLineReadsOnlySmallRegularFiles) {
  TempTree t;
  t.write("a", "  abc \r\nnext");
  t.write("empty", "");
  t.write("bad", "\xff\xfe");
  t.symlink("a", "link");
  EXPECT_EQ(first_line(t.path("a")), "abc");
  EXPECT_EQ(first_line(t.path("empty")), "");
  EXPECT_EQ(first_line(t.path("bad")), std::nullopt);
  EXPECT_EQ(first_line(t.path("link")), std::nullopt);
  EXPECT_EQ(first_line(t.path("missing")), std::nullopt);
}

TEST(GitRev, MaterialisesFilesLinksAndSideInputs) {
  GitRepo repo;
  repo.write("src/main.go", "package main\n");
  repo.write("run.sh", "#!/bin/sh\n");
  ::chmod(repo.path("run.sh").c_str(), 0755);
  repo.symlink("../run.sh", "src/up");     // climbs once from one deep: kept
  repo.symlink("../escape", "top");        // climbs out of the tree: skipped
  repo.symlink("/etc/passwd", "abs");      // absolute: skipped
  repo.symlink("src/../../x", "named");    // ".." after a name: skipped
  repo.commit("base");
  repo.write("src/main.go", "changed\n");
  repo.write(".tarv/cells.jsonl", "{\"x\":1}\n");  // untracked side input

  auto rev = resolve_rev(repo.root(), "HEAD");
  ASSERT_TRUE(rev.ok());
  StderrCapture cap;
  auto m = materialize_rev(repo.root(), *rev);
  std::string err = cap.take();
  ASSERT_TRUE(m.ok()) << m.error().message;
  const fs::path root = m->root.path();
  EXPECT_EQ(slurp(root / "src/main.go"), "package main\n");
  EXPECT_EQ(m->files, 2u);
  EXPECT_EQ(m->symlinks, 1u);
  EXPECT_EQ(m->skipped_symlinks, 3u);
  EXPECT_EQ(m->snapshots, 1u);
  EXPECT_TRUE(fs::is_symlink(root / "src/up"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "top")));
  EXPECT_EQ(slurp(root / ".tarv/cells.jsonl"), "{\"x\":1}\n");
  struct stat st {};
  ASSERT_EQ(::stat((root / "run.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u);
  EXPECT_NE(err.find("[delta] materialized 2 files from HEAD (gitlinks_skipped=0 symlinks=1 skipped_symlinks=3 "
                     "snapshots=1)"),
            std::string::npos)
      << err;

  // A second call gets its own directory; dropping one leaves the other.
  auto again = materialize_rev(repo.root(), *rev);
  ASSERT_TRUE(again.ok());
  EXPECT_NE(again->root.path(), root);
  fs::path kept = again->root.path();
  { Materialized gone = std::move(m.value()); }
  EXPECT_FALSE(fs::exists(root));
  EXPECT_TRUE(fs::exists(kept / "src/main.go"));
}

// Files the working tree holds unchanged are copied from it; everything else
// (edited, deleted, reached only through a link) is read from git, and the
// tree written is the revision's either way.
// A link blob longer than any link target the system takes is passed over
// and counted, not read into memory or failing the whole tree; the longest
// target it takes is still made.
// A sparse checkout lacks the files outside its cone: a revision compared
// with its working tree leaves them out too, while a marked file that is
// there anyway, and every file of the whole tree, are written.
TEST(GitRev, CheckoutScopeLeavesOutWhatASparseCheckoutLacks) {
  GitRepo repo;
  repo.write("in/a.txt", "a\n");
  repo.write("out/b.txt", "b\n");
  repo.write("marked.txt", "m\n");
  repo.commit("base");
  repo.git({"sparse-checkout", "set", "--cone", "in"});
  repo.git({"update-index", "--skip-worktree", "marked.txt"});
  ASSERT_FALSE(fs::exists(repo.path("out/b.txt")));
  auto rev = resolve_rev(repo.root(), "HEAD");
  ASSERT_TRUE(rev.ok());
  StderrCapture cap;
  auto whole = materialize_rev(repo.root(), *rev);
  auto checkout = materialize_rev(repo.root(), *rev, TreeScope::Checkout);
  (void)cap.take();
  ASSERT_TRUE(whole.ok() && checkout.ok());
  EXPECT_EQ(whole->files, 3u);
  EXPECT_EQ(slurp(whole->root.path() / "out/b.txt"), "b\n");
  EXPECT_EQ(checkout->files, 2u);
  EXPECT_FALSE(fs::exists(checkout->root.path() / "out/b.txt"));
  EXPECT_EQ(slurp(checkout->root.path() / "in/a.txt"), "a\n");
  EXPECT_EQ(slurp(checkout->root.path() / "marked.txt"), "m\n");
}

// The working tree's build runs while a revision's tree is written: a tree
// written inside the checkout (a TMPDIR naming one of its directories) would
// be walked as the working tree's own files.
TEST(GitRev, RevisionTreeIsNeverWrittenInsideTheRepository) {
  GitRepo repo;
  repo.write("a.py", "x = 1\n");
  repo.commit("base");
  fs::create_directories(repo.path("tmp"));
  TempTree elsewhere;
  auto rev = resolve_rev(repo.root(), "HEAD");
  ASSERT_TRUE(rev.ok());
  const char* saved = std::getenv("TMPDIR");
  const std::string kept = saved ? saved : "";
  struct Case {
    fs::path tmpdir;
    bool inside;
  };
  for (const Case& c : {Case{repo.path("tmp"), true}, Case{repo.root(), true}, Case{elsewhere.root(), false}}) {
    ::setenv("TMPDIR", c.tmpdir.c_str(), 1);
    StderrCapture cap;
    auto m = materialize_rev(repo.root(), *rev);
    (void)cap.take();
    ASSERT_TRUE(m.ok()) << m.error().message;
    const fs::path made = fs::canonical(m->root.path());
    const fs::path top = fs::canonical(repo.root());
    EXPECT_NE(made.string().rfind(top.string() + "/", 0), 0u) << c.tmpdir << " -> " << made;
    if (!c.inside) {
      EXPECT_EQ(made.parent_path(), fs::canonical(elsewhere.root()));
    }
    EXPECT_EQ(slurp(made / "a.py"), "x = 1\n");
  }
  saved ? ::setenv("TMPDIR", kept.c_str(), 1) : ::unsetenv("TMPDIR");
  EXPECT_EQ(fs::directory_iterator(repo.path("tmp")), fs::directory_iterator());
}

TEST(GitRev, LinkBlobsTooLongForALinkAreSkipped) {
  GitRepo repo;
  repo.write("a.go", "package a\n");
  repo.commit("base");
  const std::vector<std::pair<std::string, std::string>> links = {{"fits", std::string(4095, 'x')},
                                                                   {"over", std::string(4096, 'y')}};
  for (const auto& link : links) {
    repo.write("target.txt", link.second);
    std::string oid = trimmed(repo.git({"hash-object", "-w", "target.txt"}));
    repo.git({"update-index", "--add", "--cacheinfo", "120000," + oid + "," + link.first});
  }
  fs::remove(repo.path("target.txt"));
  repo.git({"commit", "-q", "-m", "links"});
  auto rev = resolve_rev(repo.root(), "HEAD");
  ASSERT_TRUE(rev.ok());
  auto m = materialize_rev(repo.root(), *rev);
  ASSERT_TRUE(m.ok()) << m.error().message;
  EXPECT_EQ(m->files, 1u);
  EXPECT_EQ(m->symlinks, 1u);
  EXPECT_EQ(m->skipped_symlinks, 1u);
  EXPECT_EQ(fs::read_symlink(m->root.path() / "fits").string(), links[0].second);
  EXPECT_FALSE(fs::exists(fs::symlink_status(m->root.path() / "over")));
}

TEST(GitRev, MaterializeTakesUnchangedFilesFromTheWorkTree) {
  TempTree outside;
  outside.write("x.go", "package lib\n");
  GitRepo repo;
  repo.write("same.go", "package main\n");
  repo.write("edited.go", "package main // base\n");
  repo.write("gone.go", "package gone\n");
  repo.write("lib/x.go", "package lib\n");
  repo.write("deep/er/y.go", "package er\n");
  repo.commit("base");
  repo.write("edited.go", "package main // now\n");
  fs::remove(repo.path("gone.go"));
  // The directory becomes a link to a file of equal bytes outside the
  // repository: it must not be read through.
  fs::remove_all(repo.path("lib"));
  fs::create_directory_symlink(outside.root(), repo.path("lib"));

  auto rev = resolve_rev(repo.root(), "HEAD");
  ASSERT_TRUE(rev.ok());
  StderrCapture cap;
  auto m = materialize_rev(repo.root(), *rev);
  std::string err = cap.take();
  ASSERT_TRUE(m.ok()) << m.error().message;
  const fs::path root = m->root.path();
  EXPECT_EQ(m->files, 5u);
  EXPECT_EQ(slurp(root / "same.go"), "package main\n");
  EXPECT_EQ(slurp(root / "edited.go"), "package main // base\n");
  EXPECT_EQ(slurp(root / "gone.go"), "package gone\n");
  EXPECT_EQ(slurp(root / "lib/x.go"), "package lib\n");
  EXPECT_FALSE(fs::is_symlink(root / "lib"));
  EXPECT_EQ(slurp(root / "deep/er/y.go"), "package er\n");
  EXPECT_NE(err.find("[timing] tree copied=2 "), std::string::npos) << err;
  EXPECT_NE(err.find(" from_git=3 "), std::string::npos) << err;
}

// A checkout under `eol=crlf` (or `core.autocrlf`) writes CRLF line ends over
// LF blobs. The revision's tree takes the line ends the working tree uses, so
// line ends alone never show as a change of the code.
TEST(GitRev, MaterializeKeepsTheCheckoutLineEnds) {
  GitRepo repo;
  repo.write(".gitattributes", "*.go text eol=crlf\n");
  repo.write("same.go", "package main\n\nfunc A() {}\n");
  repo.write("edited.go", "package main\n\nfunc B() {}\n");
  repo.write("plain.go", "package main\n");
  repo.commit("base");
  repo.write("same.go", "package main\r\n\r\nfunc A() {}\r\n");
  repo.write("edited.go", "package main\r\n\r\nfunc B() { c() }\r\n");
  repo.write("plain.go", "package main // lf\n");  // an LF working copy keeps the blob's bytes

  auto rev = resolve_rev(repo.root(), "HEAD");
  ASSERT_TRUE(rev.ok());
  StderrCapture cap;
  auto m = materialize_rev(repo.root(), *rev);
  std::string err = cap.take();
  ASSERT_TRUE(m.ok()) << m.error().message;
  const fs::path root = m->root.path();
  EXPECT_EQ(slurp(root / "same.go"), "package main\r\n\r\nfunc A() {}\r\n");
  EXPECT_EQ(slurp(root / "edited.go"), "package main\r\n\r\nfunc B() {}\r\n");
  EXPECT_EQ(slurp(root / "plain.go"), "package main\n");
  EXPECT_EQ(slurp(root / ".gitattributes"), "*.go text eol=crlf\n");
  EXPECT_NE(err.find("[timing] tree copied=2 "), std::string::npos) << err;

  auto changed = changed_files(repo.root(), *rev);
  ASSERT_TRUE(changed.ok()) << changed.error().message;
  EXPECT_EQ(*changed, (std::vector<std::string>{"edited.go", "plain.go"}));
}

// A file larger than any reader of the build takes stands in the revision's
// tree as a hole of its size: the walk sees it as too large, as it would in a
// checkout, and the disk holds none of it, whether the working tree still has
// it or git alone does. A file another reader takes whole (CMakeLists.txt,
// read by the C include roots up to 8 MiB) is written out.
TEST(GitRev, MaterializeWritesFilesNoReaderTakesAsHoles) {
  GitRepo repo;
  const std::string big(5u << 20, 'x');
  const std::string cmake = "include_directories(inc)\n#" + std::string(5u << 20, '-') + "\n";
  repo.write("kept/big.go", big);
  repo.write("gone/big.go", big + "y");
  repo.write("CMakeLists.txt", cmake);
  repo.write("small.go", "package small\n");
  repo.commit("base");
  fs::remove(repo.path("gone/big.go"));

  auto rev = resolve_rev(repo.root(), "HEAD");
  ASSERT_TRUE(rev.ok());
  auto m = materialize_rev(repo.root(), *rev);
  ASSERT_TRUE(m.ok()) << m.error().message;
  const fs::path root = m->root.path();
  EXPECT_EQ(m->files, 4u);
  EXPECT_EQ(slurp(root / "small.go"), "package small\n");
  EXPECT_EQ(slurp(root / "CMakeLists.txt"), cmake);
  for (const auto& [rel, size] : {std::pair<std::string, size_t>{"kept/big.go", big.size()},
                                  std::pair<std::string, size_t>{"gone/big.go", big.size() + 1}}) {
    struct stat st {};
    ASSERT_EQ(::stat((root / rel).c_str(), &st), 0) << rel;
    EXPECT_EQ(static_cast<size_t>(st.st_size), size) << rel;
    EXPECT_LT(static_cast<size_t>(st.st_blocks) * 512, size / 8) << rel;
  }
  walk::WalkResult walked = walk::walk_source_files(root.string(), {});
  EXPECT_EQ(walked.stats.over_cap, 3u);
  ASSERT_EQ(walked.files.size(), 1u);
  EXPECT_EQ(walked.files[0].path, "small.go");
}

// A tree naming one subtree ten times at each of three levels lists a
// thousand paths from five objects. Past the files or the bytes one revision
// may hold, the call fails and leaves no directory; the bytes copied from the
// working tree count as well as those read from git.
TEST(GitRev, MaterializeRefusesTreesPastItsLimits) {
  GitRepo repo;
  const std::string leaf(1024, 'z');
  repo.write("d0/d0/f0", leaf);
  repo.commit("base");
  const std::string blob = trimmed(repo.git({"rev-parse", "HEAD:d0/d0/f0"}));
  std::string tree = blob;
  for (const char* name : {"f", "d", "d"}) {
    const bool files = std::string_view(name) == "f";
    std::string listing;
    for (int i = 0; i < 10; ++i)
      listing += std::string(files ? "100644 blob " : "040000 tree ") + tree + "\t" + name + std::to_string(i) + "\n";
    tree = git_fed(repo, {"mktree"}, listing);
  }
  const std::string commit = git_fed(repo, {"commit-tree", tree, "-m", "bomb"}, "");
  const Rev bomb{"bomb", commit};

  struct Case {
    TreeLimits limits;
    std::string error;  // empty: materialised
  };
  const std::vector<Case> cases = {
      {{999, uint64_t{4} << 30}, "refusing the rev tree of bomb: it lists more than 999 files"},
      {{1000, 1000 * 1024 - 1}, "refusing the rev tree of bomb: its files hold more than 1023999 bytes"},
      {{1000, 1000 * 1024}, ""},
  };
  const size_t before = own_temp_dirs();
  for (const Case& c : cases) {
    auto m = materialize_rev(repo.root(), bomb, c.limits);
    if (c.error.empty()) {
      ASSERT_TRUE(m.ok()) << m.error().message;
      EXPECT_EQ(m->files, 1000u);
      EXPECT_EQ(slurp(m->root.path() / "d9/d9/f9"), leaf);
    } else {
      ASSERT_FALSE(m.ok()) << c.error;
      EXPECT_EQ(m.error().message, c.error);
    }
  }
  EXPECT_EQ(own_temp_dirs(), before);
}

TEST(GitRev, EmptyTreeAndMissingObjects) {
  GitRepo repo;
  repo.commit("empty");
  auto rev = resolve_rev(repo.root(), "HEAD");
  ASSERT_TRUE(rev.ok());
  auto m = materialize_rev(repo.root(), *rev);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->files, 0u);
  EXPECT_TRUE(fs::is_empty(m->root.path()));

  // A tree naming a blob that is not in the object store.
  repo.write("a.txt", "a");
  repo.commit("a");
  std::string blob = trimmed(repo.git({"rev-parse", "HEAD:a.txt"}));
  fs::path obj = repo.path(".git/objects/" + blob.substr(0, 2) + "/" + blob.substr(2));
  ::chmod(obj.c_str(), 0644);
  fs::remove(obj);
  repo.write("a.txt", "edited");  // so the blob can only come from git
  auto head = resolve_rev(repo.root(), "HEAD");
  ASSERT_TRUE(head.ok());
  auto broken = materialize_rev(repo.root(), *head);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message.rfind("git cat-file: expected blob " + blob + ", got \"", 0), 0u)
      << broken.error().message;
  // No directory of this process is left behind.
  const std::string mine = "tarv-delta-" + std::to_string(::getpid()) + "-";
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
    if (e.path() != m->root.path()) {
      EXPECT_NE(e.path().filename().string().rfind(mine, 0), 0u) << e.path();
    }
}

// A crafted tree: its paths may be ones no checkout makes, and its links may
// hold bytes no link target keeps. Nothing of such a tree is written where it
// could reach outside the directory it is written to.
struct HostileTree {
  GitRepo repo;
  std::string blob, sub;  // a file's blob and a tree holding it as x.py
  HostileTree() {
    repo.write("keep.py", "x = 1\n");
    repo.commit("base");
    blob = git_fed(repo, {"hash-object", "-w", "--stdin"}, "x = 2\n");
    sub = git_fed(repo, {"mktree"}, "100644 blob " + blob + "\tx.py\n");
  }
  std::string link(std::string_view target) {
    return git_fed(repo, {"hash-object", "-w", "--stdin"}, std::string(target));
  }
  // A commit of the tree `listing` (mktree lines) describes.
  Rev commit_of(const std::string& listing) {
    std::string tree = git_fed(repo, {"mktree", "--missing"}, listing);
    std::string sha = git_fed(repo, {"commit-tree", tree, "-m", "crafted"}, "");
    return Rev{sha.substr(0, 12), sha};
  }
};

TEST(GitRev, HostileTreePathsAreRefusedBeforeAnythingIsWritten) {
  HostileTree h;
  const std::string link = h.link("target");
  const struct {
    std::string listing;
    std::string refused;
  } cases[] = {
      {"040000 tree " + h.sub + "\t..\n", "../x.py"},
      {"040000 tree " + h.sub + "\t.git\n", ".git/x.py"},
      {"040000 tree " + h.sub + "\t.\n", "./x.py"},
      {"100644 blob " + h.blob + "\ta\n100644 blob " + h.blob + "\ta\n", "a"},                // listed twice
      {"120000 blob " + link + "\ta\n040000 tree " + h.sub + "\ta\n", "a/x.py"},              // below a link
  };
  const size_t before = own_temp_dirs();
  for (const auto& c : cases) {
    auto m = materialize_rev(h.repo.root(), h.commit_of(c.listing));
    ASSERT_FALSE(m.ok()) << c.refused;
    EXPECT_EQ(m.error().message, "refusing unsafe path in the rev tree: " + c.refused);
  }
  EXPECT_EQ(own_temp_dirs(), before);
}

// The system keeps a link target up to its first NUL, so "..\0" would be a
// link to the parent of the tree's directory: such links are skipped.
TEST(GitRev, LinkTargetsHoldingANulAreSkipped) {
  HostileTree h;
  using namespace std::string_literals;
  // Two directories deep, "../../..\0" climbs three times once cut.
  const std::string ab = git_fed(h.repo, {"mktree"}, "120000 blob " + h.link("../../..\0/x"s) + "\tdeep\n");
  const std::string a = git_fed(h.repo, {"mktree"}, "040000 tree " + ab + "\tb\n");
  const std::string listing = "040000 tree " + a + "\ta\n" +                          //
                              "100644 blob " + h.blob + "\tkeep.py\n" +               //
                              "120000 blob " + h.link("keep.py") + "\tfine\n" +       //
                              "120000 blob " + h.link("..\0"s) + "\tup\n";
  auto m = materialize_rev(h.repo.root(), h.commit_of(listing));
  ASSERT_TRUE(m.ok()) << m.error().message;
  const fs::path root = m->root.path();
  EXPECT_EQ(m->symlinks, 1u);
  EXPECT_EQ(m->skipped_symlinks, 2u);
  EXPECT_EQ(fs::read_symlink(root / "fine").string(), "keep.py");
  for (const char* gone : {"up", "a/b/deep"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / gone))) << gone;
}

}  // namespace git_rev_test
}  // namespace tarv_engine::git_rev
