#include "core/src/git_cmd.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <cstdlib>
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
