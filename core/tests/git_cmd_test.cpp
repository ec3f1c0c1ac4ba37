#include "core/src/git_cmd.h"

#include <unistd.h>

#include <cerrno>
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

}  // namespace git_cmd_test
}  // namespace tarv_core::git_cmd
