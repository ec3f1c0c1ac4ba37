#pragma once
// A scratch git repository for tests: commits with a fixed author and dates,
// run through the same argument-vector runner the code uses.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/git_cmd.h"
#include "testing/src/temp_tree.h"

namespace tarv_testing {

class GitRepo : public TempTree {
 public:
  explicit GitRepo(std::string object_format = "sha1") {
    git({"init", "-q", "-b", "main", "--object-format=" + object_format});
  }

  // Runs git in the repository; the test fails when git does.
  std::string git(std::vector<std::string> args) const {
    tarv_core::git_cmd::Command c;
    c.repo = root();
    c.args = std::move(args);
    c.err = tarv_core::git_cmd::Stream::Capture;
    c.env = {{"GIT_AUTHOR_NAME", "t"},          {"GIT_AUTHOR_EMAIL", "t@example.com"},
             {"GIT_COMMITTER_NAME", "t"},       {"GIT_COMMITTER_EMAIL", "t@example.com"},
             {"GIT_AUTHOR_DATE", date()},       {"GIT_COMMITTER_DATE", date()},
             {"GIT_CONFIG_NOSYSTEM", "1"},      {"GIT_CONFIG_GLOBAL", "/dev/null"}};
    tarv_core::git_cmd::Outcome r = tarv_core::git_cmd::run(c);
    EXPECT_TRUE(r.ok()) << "git " << (c.args.empty() ? "" : c.args[0]) << ": " << r.start_error << r.err;
    return r.out;
  }

  // Stages everything and commits; returns the new commit id.
  std::string commit(const std::string& message) {
    git({"add", "-A"});
    git({"commit", "-q", "--allow-empty", "-m", message});
    ++commits_;
    std::string sha = git({"rev-parse", "HEAD"});
    while (!sha.empty() && (sha.back() == '\n' || sha.back() == '\r')) sha.pop_back();
    return sha;
  }

 private:
  // One second apart per commit, from a fixed start.
  std::string date() const { return std::to_string(1700000000 + commits_ * 60) + " +0000"; }
  int commits_ = 0;
};

}  // namespace tarv_testing
