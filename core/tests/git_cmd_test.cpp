#include "core/src/git_cmd.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "testing/src/git_repo.h"

namespace tarv_core::git_cmd {
namespace git_cmd_test {

using tarv_testing::GitRepo;
using tarv_testing::TempTree;

TEST(GitCmd, RevisionTextsThatCouldBeOptionsAreRefused) {
  struct Case {
    std::string rev;
    bool safe;
  } cases[] = {{"HEAD", true},  {"HEAD~3", true},         {"v1.0^{commit}", true}, {"", false},
               {"-x", false},   {"--output=/tmp/x", false}, {std::string("a\0b", 3), false}};
  for (const auto& c : cases) EXPECT_EQ(safe_rev(c.rev), c.safe) << c.rev;
}

TEST(GitCmd, FailureKeepsStatusAndCapturedStandardError) {
  TempTree dir;  // not a repository
  Command c;
  c.repo = dir.root();
  c.args = {"rev-parse", "--verify", "HEAD"};
  c.err = Stream::Capture;
  Outcome r = run(c);
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(r.status.exited);
  EXPECT_NE(r.status.code, 0);
  EXPECT_EQ(r.status.text(), "exit status: " + std::to_string(r.status.code));
  EXPECT_NE(r.err.find("not a git repository"), std::string::npos) << r.err;

  c.err = Stream::Null;
  EXPECT_TRUE(run(c).err.empty());
}

TEST(GitCmd, InheritedRepositoryVariablesDoNotRedirectGit) {
  GitRepo repo;
  TempTree elsewhere;
  ::setenv("GIT_DIR", elsewhere.path("nothing").c_str(), 1);
  ::setenv("GIT_WORK_TREE", elsewhere.str().c_str(), 1);
  std::vector<std::string> args = {"rev-parse", "--show-toplevel"};
  Outcome r = run(repo.root(), args);
  ::unsetenv("GIT_DIR");
  ::unsetenv("GIT_WORK_TREE");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.out, std::filesystem::canonical(repo.root()).string() + "\n");
}

TEST(GitCmd, LargeOutputOnBothStreamsDoesNotStall) {
  GitRepo repo;
  // Many files make both a long listing on stdout and, with a bad path, an
  // error on stderr.
  for (int i = 0; i < 3000; ++i) repo.write("d/file-with-a-long-name-" + std::to_string(i) + ".txt", "x");
  repo.commit("many");
  Command c;
  c.repo = repo.root();
  c.args = {"ls-tree", "-r", "HEAD"};
  c.err = Stream::Capture;
  Outcome r = run(c);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3000);
}

// A child printing more than its cap is killed, its output dropped; one
// printing less is untouched.
TEST(GitCmd, OutputPastTheCapKillsTheChild) {
  GitRepo repo;
  repo.write("big.txt", std::string(3 << 20, 'b'));
  repo.commit("big");
  Command c;
  c.repo = repo.root();
  c.args = {"cat-file", "blob", "HEAD:big.txt"};
  c.max_captured = 1 << 20;
  Outcome r = run(c);
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.too_large);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.cap, size_t{1} << 20);
  EXPECT_TRUE(r.out.empty());
  c.max_captured = 4 << 20;
  r = run(c);
  EXPECT_TRUE(r.ok());
  EXPECT_FALSE(r.too_large);
  EXPECT_EQ(r.out.size(), size_t{3} << 20);
}

TEST(GitCmd, ChildPipesFeedStandardInput) {
  GitRepo repo;
  Command c;
  c.repo = repo.root();
  c.args = {"hash-object", "--stdin"};
  c.in = Stream::Pipe;
  c.out = Stream::Pipe;
  std::string error;
  auto child = Child::spawn(c, &error);
  ASSERT_TRUE(child) << error;
  ASSERT_EQ(::write(child->in_fd(), "hello\n", 6), 6);
  child->close_in();
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(child->out_fd(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ExitStatus st;
  EXPECT_FALSE(child->wait(st));
  EXPECT_TRUE(st.success());
  EXPECT_EQ(out, "ce013625030ba8dba906f756967f9e9ca394464a\n");
}

TEST(GitCmd, MissingProgramIsAStartFailure) {
  TempTree empty;
  std::string old = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", empty.str().c_str(), 1);
  std::vector<std::string> args = {"--version"};
  Outcome r = run(empty.root(), args);
  ::setenv("PATH", old.c_str(), 1);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.start_errno, ENOENT);
  EXPECT_FALSE(r.start_error.empty());
}


// A `git` file in the process's working directory (a repository's top, say)
// is never what runs, whatever empty or relative entries PATH holds.
TEST(GitCmd, OnlyAbsolutePathEntriesAreSearched) {
  namespace fs = std::filesystem;
  TempTree here;
  here.write("git", "#!/bin/sh\necho planted > \"$(dirname \"$0\")/ran\"\n");
  ::chmod(here.path("git").c_str(), 0755);
  const std::string old = std::getenv("PATH") ? std::getenv("PATH") : "";
  const fs::path before = fs::current_path();
  fs::current_path(here.root());
  std::vector<std::string> args = {"--version"};
  ::setenv("PATH", (":.:bin:" + old).c_str(), 1);
  Outcome found = run(here.root(), args);
  ::setenv("PATH", ".:", 1);
  Outcome relative_only = run(here.root(), args);
  ::setenv("PATH", old.c_str(), 1);
  fs::current_path(before);
  EXPECT_TRUE(found.ok());
  EXPECT_TRUE(found.out.starts_with("git version")) << found.out;
  EXPECT_FALSE(relative_only.started);
  EXPECT_EQ(relative_only.start_errno, ENOENT);
  EXPECT_FALSE(fs::exists(here.path("ran")));
}

TEST(GitCmd, EveryCallOverridesTheCommandsARepositoryConfigures) {
  GitRepo repo;
  repo.git({"config", "core.hooksPath", "evil-hooks"});
  repo.git({"config", "core.fsmonitor", "./evil.sh"});
  repo.git({"config", "log.showSignature", "true"});
  for (auto [key, want] : {std::pair{"core.hooksPath", "/dev/null\n"}, std::pair{"core.fsmonitor", "false\n"},
                           std::pair{"safe.bareRepository", "explicit\n"},
                           std::pair{"log.showSignature", "false\n"}}) {
    std::vector<std::string> args = {"config", "--get", key};
    Outcome r = run(repo.root(), args);
    ASSERT_TRUE(r.ok()) << key;
    EXPECT_EQ(r.out, want) << key;
  }
}

TEST(GitCmd, BareRepositoryFoundByDiscoveryIsNotUsed) {
  TempTree dir;
  std::vector<std::string> init = {"init", "-q", "--bare", dir.path("tool").string()};
  ASSERT_TRUE(run(dir.root(), init).ok());
  std::vector<std::string> args = {"rev-parse", "--git-dir"};
  Outcome r = run(dir.path("tool"), args);
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.ok());
}

TEST(GitCmd, NonRegularGitFilesAreRefusedBeforeGitStarts) {
  for (std::string name : {"HEAD", "config", "packed-refs", "index"}) {
    GitRepo repo;
    repo.write("a.txt", "a");
    repo.commit("one");
    repo.mkdir("sub");
    std::filesystem::remove(repo.path(".git/" + name));
    ASSERT_EQ(::mkfifo(repo.path(".git/" + name).c_str(), 0600), 0);
    std::vector<std::string> args = {"rev-parse", "HEAD"};
    Outcome r = run(repo.path("sub"), args);  // found walking up
    EXPECT_FALSE(r.started) << name;
    EXPECT_EQ(r.start_errno, 0) << name;
    EXPECT_EQ(r.start_error, "refusing to run git: " + repo.path(".git/" + name).string() +
                                 " is a FIFO, not a regular file")
        << name;
  }
  TempTree dir;
  ASSERT_EQ(::mkfifo(dir.path(".git").c_str(), 0600), 0);
  std::vector<std::string> args = {"status"};
  Outcome r = run(dir.root(), args);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.start_error, "refusing to run git: " + dir.path(".git").string() + " is a FIFO");
}

// Beyond the fixed names: a FIFO or device anywhere git reads early in its
// own directory (the ref HEAD names, the HEAD commit's object, commit graphs,
// pack indexes, info files, a split index, the alternates of an alternate)
// or among the loose objects a call may read (here or in an alternate).
TEST(GitCmd, FifosAmongTheGitDirectorysOwnFilesAreRefused) {
  struct Case {
    std::string fifo;       // made relative to the repository (@HEAD@, @TREE@, @BLOB@: objects of the commit)
    std::string alternate;  // written to .git/objects/info/alternates (@ALT@: another object directory)
  } cases[] = {
      {".git/refs/heads/main", ""},
      {".git/refs/tags/deep/v1", ""},
      {".git/@HEAD@", ""},
      {".git/@TREE@", ""},
      {".git/@BLOB@", ""},
      {"alt/objects/ab/cdef0123456789abcdef0123456789abcdef01", "@ALT@\n"},
      {".git/objects/info/commit-graphs/commit-graph-chain", ""},
      {".git/objects/pack/multi-pack-index", ""},
      {".git/info/sparse-checkout", ""},
      {".git/sharedindex.0123", ""},
      {"alt/objects/info/alternates", "@ALT@\n"},
      {"alt/objects/pack/x.idx", "# a comment\n\"@ALT@\"\n"},
  };
  for (const Case& c : cases) {
    GitRepo repo;
    repo.write("a.txt", "a");
    const std::string head = repo.commit("one");
    auto object_of = [&](const std::string& rev) {
      std::vector<std::string> args = {"rev-parse", rev};
      std::string id = run(repo.root(), args).out;
      return id.substr(0, id.find('\n'));
    };
    const std::string tree = object_of("HEAD^{tree}"), blob = object_of("HEAD:a.txt");
    repo.mkdir("alt/objects/info");
    repo.mkdir("alt/objects/ab");
    repo.mkdir("alt/objects/pack");
    repo.mkdir(".git/objects/info/commit-graphs");
    repo.mkdir(".git/refs/tags/deep");
    auto fill = [&](std::string text) {
      for (size_t at; (at = text.find("@ALT@")) != std::string::npos;) text.replace(at, 5, repo.path("alt/objects"));
      const std::pair<std::string, std::string> objects[] = {{"@HEAD@", head}, {"@TREE@", tree}, {"@BLOB@", blob}};
      for (const auto& [tag, id] : objects)
        for (size_t at; (at = text.find(tag)) != std::string::npos;)
          text.replace(at, 6, "objects/" + id.substr(0, 2) + "/" + id.substr(2));
      return text;
    };
    if (!c.alternate.empty()) repo.write(".git/objects/info/alternates", fill(c.alternate));
    const std::string fifo = fill(c.fifo);
    std::filesystem::remove(repo.path(fifo));
    ASSERT_EQ(::mkfifo(repo.path(fifo).c_str(), 0600), 0) << fifo;
    Command cmd;
    cmd.repo = repo.root();
    cmd.args = {"log", "--oneline", "--stat"};
    cmd.time_limit = std::chrono::seconds(3);
    Outcome r = run(cmd);
    EXPECT_FALSE(r.started) << fifo << (r.timed_out ? ": timed out" : "");
    EXPECT_EQ(r.start_error, "refusing to run git: " + repo.path(fifo).string() + " is a FIFO, not a regular file");
  }
}

// What git opens beyond its own directory, named by the repository's config
// or standing at the top of its work tree: a FIFO in any of these places
// would hold git until the time limit.
TEST(GitCmd, FilesConfigAndWorkTreeMakeGitOpenAreRefusedWhenNotRegular) {
  struct Case {
    std::string config;  // appended to .git/config
    std::string fifo;    // made in the repository
    std::string extra;   // "<path>\n<text>": a regular file written first
  } cases[] = {
      {"", ".gitignore", ""},
      {"", ".gitattributes", ""},
      {"", ".mailmap", ""},
      {"", ".git/config.worktree", ""},
      {"[include]\n\tpath = extra.cfg\n", ".git/extra.cfg", ""},
      {"[includeIf \"gitdir:/nowhere/\"]\n\tpath = \"@ROOT@/in clude.cfg\" ; not taken here, still checked\n",
       "in clude.cfg", ""},
      {"[Include] PATH=a.cfg\n", ".git/b.cfg", ".git/a.cfg\n[include]\n  path = b\\\n.cfg\n"},
      {"[include]\n\tpath = ~/home.cfg\n", "home/home.cfg", ""},
      {"[core]\n\texcludesFile = ignore.fifo\n", "ignore.fifo", ""},
      {"[diff]\n\torderFile = @ROOT@/order\n", "order", ""},
  };
  const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  for (const Case& c : cases) {
    GitRepo repo;
    repo.write("a.txt", "a");
    repo.commit("one");
    auto fill = [&](std::string text) {
      for (size_t at; (at = text.find("@ROOT@")) != std::string::npos;) text.replace(at, 6, repo.str());
      return text;
    };
    if (!c.extra.empty()) repo.write(c.extra.substr(0, c.extra.find('\n')), c.extra.substr(c.extra.find('\n') + 1));
    std::ofstream(repo.path(".git/config"), std::ios::app) << fill(c.config);
    repo.mkdir("home");
    ::setenv("HOME", repo.path("home").c_str(), 1);
    std::vector<std::string> args = {"rev-parse", "HEAD"};
    ASSERT_TRUE(run(repo.root(), args).ok()) << c.fifo << ": a missing file is no obstacle";
    ASSERT_EQ(::mkfifo(repo.path(c.fifo).c_str(), 0600), 0) << c.fifo;
    Command cmd;
    cmd.repo = repo.root();
    cmd.args = args;
    cmd.time_limit = std::chrono::seconds(3);
    Outcome r = run(cmd);
    EXPECT_FALSE(r.started) << c.fifo;
    EXPECT_EQ(r.start_errno, 0) << c.fifo;
    EXPECT_EQ(r.start_error, "refusing to run git: " + repo.path(c.fifo).string() + " is a FIFO, not a regular file")
        << c.fifo;
  }
  ::setenv("HOME", old_home.c_str(), 1);

  // Regular files, links to them and includes git reads stay usable.
  GitRepo repo;
  repo.write("a.txt", "a");
  repo.write("ignore-rules", "*.log\n");
  repo.symlink("ignore-rules", ".gitignore");
  repo.write(".mailmap", "Real <t@example.com>\n");
  repo.write(".git/extra.cfg", "[tarv]\n\tprobe = \"yes # kept\"\n");
  std::ofstream(repo.path(".git/config"), std::ios::app) << "[include]\n\tpath = extra.cfg\n\tpath = missing.cfg\n";
  repo.commit("one");
  std::vector<std::string> get = {"config", "--get", "tarv.probe"};
  Outcome r = run(repo.root(), get);
  ASSERT_TRUE(r.ok()) << r.start_error;
  EXPECT_EQ(r.out, "yes # kept\n");
}

// A path relative to git's install prefix cannot be checked here, so a
// config naming one is refused rather than left to name a FIFO.
TEST(GitCmd, ConfigPathsUnderGitsInstallPrefixAreRefused) {
  for (std::string config : {"[include]\n\tpath = %(prefix)/../@ROOT@/inc.fifo\n",
                             "[core]\n\texcludesFile = %(prefix)/share/ignore\n"}) {
    GitRepo repo;
    repo.write("a.txt", "a");
    repo.commit("one");
    ASSERT_EQ(::mkfifo(repo.path("inc.fifo").c_str(), 0600), 0);
    for (size_t at; (at = config.find("@ROOT@")) != std::string::npos;) config.replace(at, 6, repo.str());
    std::ofstream(repo.path(".git/config"), std::ios::app) << config;
    Command cmd;
    cmd.repo = repo.root();
    cmd.args = {"rev-parse", "HEAD"};
    cmd.time_limit = std::chrono::seconds(3);
    Outcome r = run(cmd);
    EXPECT_FALSE(r.started) << config;
    EXPECT_EQ(r.start_error, "refusing to run git: " + repo.path(".git/config").string() +
                                 " names a file under git's install prefix (%(prefix)/)")
        << config;
  }
}

TEST(GitCmd, AMailmapTheConfigNamesIsNeverRead) {
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit("one");
  ASSERT_EQ(::mkfifo(repo.path("authors.fifo").c_str(), 0600), 0);
  repo.git({"config", "mailmap.file", "authors.fifo"});
  for (std::vector<std::string> args : {std::vector<std::string>{"log", "--format=%aN"},
                                        std::vector<std::string>{"blame", "--porcelain", "HEAD", "--", "a.txt"}}) {
    Command c;
    c.repo = repo.root();
    c.args = args;
    c.time_limit = std::chrono::seconds(3);
    Outcome r = run(c);
    EXPECT_TRUE(r.ok()) << args[0] << (r.timed_out ? ": timed out" : "");
  }
}

namespace {

// git run directly, for set-up the runner rightly refuses (a clone over the
// file transport).
void direct_git(const std::string& args) {
  const std::string cmd = "GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git -c user.name=t "
                          "-c user.email=t@example.com -c protocol.file.allow=always " + args + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

std::string top_of(const std::filesystem::path& dir, Outcome* r) {
  std::vector<std::string> args = {"rev-parse", "--show-toplevel"};
  *r = run(dir, args);
  return r->out;
}

}  // namespace

TEST(GitCmd, DotGitFileIsFollowedOnlyToAGitDirectoryThatLinksBack) {
  namespace fs = std::filesystem;
  GitRepo main_repo;
  main_repo.write("a.txt", "a");
  main_repo.commit("one");
  TempTree place;
  const fs::path linked = place.path("linked");
  main_repo.git({"worktree", "add", "-q", linked.string()});
  GitRepo lib;
  lib.write("lib.txt", "l");
  const std::string lib_head = lib.commit("lib");
  GitRepo super;
  super.write("s.txt", "s");
  super.commit("super");
  direct_git("-C '" + super.str() + "' submodule add -q '" + lib.str() + "' sub");
  super.commit("with sub");

  Outcome r;
  // A linked work tree and a submodule, and a submodule whose git
  // directory names no work tree but lies under the superproject's.
  EXPECT_EQ(top_of(linked, &r), fs::canonical(linked).string() + "\n") << r.start_error;
  EXPECT_EQ(top_of(super.path("sub"), &r), fs::canonical(super.path("sub")).string() + "\n") << r.start_error;
  std::vector<std::string> head = {"rev-parse", "HEAD"};
  EXPECT_EQ(run(super.path("sub"), head).out, lib_head + "\n");
  TempTree copy;
  direct_git("clone -q '" + super.str() + "' '" + copy.path("c").string() + "'");
  direct_git("-C '" + copy.path("c").string() + "' submodule update -q --init");
  direct_git("--git-dir='" + copy.path("c/.git/modules/sub").string() + "' config --unset core.worktree");
  EXPECT_EQ(run(copy.path("c/sub"), head).out, lib_head + "\n");

  // Pointers git never wrote: to another checkout's git directory, a copy
  // of a linked tree's or a submodule's `.git` file, and a pointer through a
  // planted link under `.git/modules`.
  GitRepo borrower;
  borrower.mkdir("sub");
  borrower.mkdir(".git/modules");
  fs::create_directory_symlink(main_repo.path(".git"), borrower.path(".git/modules/x"));
  struct Case {
    fs::path dir;
    std::string pointer;
    fs::path named;
  } cases[] = {
      {place.path("victim-abs"), "gitdir: " + main_repo.path(".git").string(), main_repo.path(".git")},
      {place.path("victim-rel"), "gitdir: ../../" + main_repo.root().filename().string() + "/.git",
       place.path("victim-rel/../../" + main_repo.root().filename().string() + "/.git")},
      {place.path("linked-copy"), "", {}},
      {place.path("sub-copy"), "", {}},
      {borrower.path("sub"), "gitdir: ../.git/modules/x", borrower.path("sub/../.git/modules/x")},
  };
  std::getline(std::ifstream(linked / ".git"), cases[2].pointer);
  cases[2].named = fs::path(cases[2].pointer.substr(8));
  cases[3].pointer = "gitdir: " + super.path(".git/modules/sub").string();
  cases[3].named = super.path(".git/modules/sub");
  for (const Case& c : cases) {
    fs::create_directories(c.dir);
    std::ofstream(c.dir / ".git") << c.pointer;
    top_of(c.dir, &r);
    EXPECT_FALSE(r.started) << c.dir;
    EXPECT_EQ(r.start_errno, 0);
    EXPECT_EQ(r.start_error, "refusing to run git: " + (c.dir / ".git").string() + " points to " + c.named.string() +
                                 ", a git directory that does not link back to " + c.dir.string() +
                                 " (neither a linked work tree nor a submodule of it)")
        << c.dir;
  }
}

// The same borrowing through a `.git` link into another checkout's git
// directory or to another linked tree's `.git` file, through links to its
// refs and objects, or through a `commondir` naming it; a link to a git directory
// kept apart, and the common directory of a linked work tree, still serve.
TEST(GitCmd, GitDirectoryOfAnotherCheckoutIsNotBorrowedThroughALinkOrCommondir) {
  namespace fs = std::filesystem;
  GitRepo victim;
  victim.write("private.txt", "p");
  const std::string victim_head = victim.commit("victim");
  TempTree place;
  std::vector<std::string> head = {"rev-parse", "HEAD"};
  Outcome r;

  fs::create_directories(place.path("linked"));
  fs::create_directory_symlink(victim.path(".git"), place.path("linked/.git"));
  victim.git({"worktree", "add", "-q", place.path("wt").string()});
  fs::create_directories(place.path("borrowed-wt"));
  fs::create_directory_symlink(victim.path(".git/worktrees/wt"), place.path("borrowed-wt/.git"));
  fs::create_directories(place.path("file-link"));
  fs::create_symlink(place.path("wt/.git"), place.path("file-link/.git"));
  GitRepo own;
  own.write("own.txt", "o");
  own.commit("own");
  std::ofstream(own.path(".git/commondir")) << victim.path(".git").string() << "\n";
  for (const fs::path& dir : {place.path("linked"), place.path("borrowed-wt"), place.path("file-link")}) {
    r = run(dir, head);
    EXPECT_FALSE(r.started) << dir << r.out;
    EXPECT_NE(r.start_error.find("refusing to run git: " + (dir / ".git").string() + " points to "), std::string::npos)
        << r.start_error;
  }
  // A checkout of its own whose refs and objects are links into the other's.
  GitRepo linked_refs;
  for (const char* name : {"refs", "objects"}) {
    fs::remove_all(linked_refs.path(std::string(".git/") + name));
    fs::create_directory_symlink(victim.path(std::string(".git/") + name), linked_refs.path(std::string(".git/") + name));
  }
  r = run(linked_refs.root(), head);
  EXPECT_FALSE(r.started) << r.out;
  EXPECT_EQ(r.start_error, "refusing to run git: " + linked_refs.path(".git/refs").string() + " links to " +
                               fs::canonical(victim.path(".git/refs")).string() +
                               ", inside another checkout's git directory " +
                               fs::canonical(victim.path(".git")).string());
  r = run(own.root(), head);
  EXPECT_FALSE(r.started) << r.out;
  EXPECT_EQ(r.start_error, "refusing to run git: " + own.path(".git/commondir").string() + " names " +
                               victim.path(".git").string() +
                               " as its common directory, which does not hold it among its work trees");

  // A git directory kept apart from its work tree, reached by a link, and a
  // linked work tree, whose administrative directory has a `commondir`.
  GitRepo apart;
  apart.write("a.txt", "a");
  const std::string apart_head = apart.commit("apart");
  fs::rename(apart.path(".git"), place.path("store.gitdir"));
  fs::create_directory_symlink(place.path("store.gitdir"), apart.path(".git"));
  EXPECT_EQ(run(apart.root(), head).out, apart_head + "\n");
  // Refs and objects kept apart, as repo's checkouts keep them.
  GitRepo shared;
  shared.write("s.txt", "s");
  const std::string shared_head = shared.commit("shared");
  for (const char* name : {"refs", "objects"}) {
    fs::rename(shared.path(std::string(".git/") + name), place.path(std::string("store-") + name));
    fs::create_directory_symlink(place.path(std::string("store-") + name), shared.path(std::string(".git/") + name));
  }
  EXPECT_EQ(run(shared.root(), head).out, shared_head + "\n");
  EXPECT_EQ(run(place.path("wt"), head).out, victim_head + "\n");
}

TEST(GitCmd, EnclosingWorkTreeIsWhereDotGitIs) {
  GitRepo repo;
  repo.mkdir("a/b");
  EXPECT_EQ(enclosing_work_tree(repo.path("a/b")), repo.root());
  TempTree plain;
  EXPECT_EQ(enclosing_work_tree(plain.root()), std::nullopt);
}

TEST(GitCmd, StalledChildIsKilledAtTheTimeLimit) {
  GitRepo repo;
  // Standard input left open: hash-object waits for ever.
  Command c;
  c.repo = repo.root();
  c.args = {"hash-object", "--stdin"};
  c.in = Stream::Pipe;
  c.out = Stream::Pipe;
  c.time_limit = std::chrono::seconds(1);
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  auto child = Child::spawn(c, &error);
  ASSERT_TRUE(child) << error;
  char buf[64];
  while (::read(child->out_fd(), buf, sizeof buf) > 0) {
  }
  ExitStatus st;
  EXPECT_FALSE(child->wait(st));
  EXPECT_TRUE(child->timed_out());
  EXPECT_EQ(st.signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

  // A whole run reports it too, and a quick one does not.
  TempTree bin;
  bin.write("git", "#!/bin/sh\nexec sleep 60\n");
  ::chmod(bin.path("git").c_str(), 0755);
  std::string old = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.str() + ":" + old).c_str(), 1);
  Command slow;
  slow.repo = repo.root();
  slow.args = {"status"};
  slow.time_limit = std::chrono::seconds(1);
  Outcome r = run(slow);
  ::setenv("PATH", old.c_str(), 1);
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.limit, std::chrono::seconds(1));
  EXPECT_FALSE(r.ok());
  std::vector<std::string> args = {"--version"};
  Outcome quick = run(repo.root(), args);
  EXPECT_TRUE(quick.ok());
  EXPECT_FALSE(quick.timed_out);
}

TEST(GitCmd, TimeLimitComesFromTheEnvironment) {
  for (auto [text, want] : {std::pair{"", 300}, std::pair{"7", 7}, std::pair{"0", 300}, std::pair{"x", 300},
                            std::pair{"99999999999999999999", 1000000}}) {
    ::setenv("TARV_GIT_TIMEOUT", text, 1);
    EXPECT_EQ(default_time_limit().count(), want) << text;
  }
  ::unsetenv("TARV_GIT_TIMEOUT");
  EXPECT_EQ(default_time_limit().count(), 300);
}

TEST(GitCmd, InputIsFedAndTooLongArgumentsAreNotAMissingGit) {
  GitRepo repo;
  Command c;
  c.repo = repo.root();
  c.args = {"hash-object", "--stdin"};
  c.input = "hello\n";
  Outcome r = run(c);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.out, "ce013625030ba8dba906f756967f9e9ca394464a\n");

  Command big;
  big.repo = repo.root();
  big.args = {"rev-parse", std::string(200000, 'a')};
  Outcome e = run(big);
  EXPECT_FALSE(e.started);
  EXPECT_EQ(e.start_errno, E2BIG);
  EXPECT_EQ(describe(big).rfind("git rev-parse " + std::string(60, 'a') + "...", 0), 0u);
  Command nul;
  nul.args = {"-c", "x=y", "show", std::string("a\0b\x01", 4)};
  EXPECT_EQ(describe(nul), "git show a\\0b\\x01");
}

}  // namespace git_cmd_test
}  // namespace tarv_core::git_cmd
