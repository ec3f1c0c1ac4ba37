// History capture: the log and blame parsers on crafted output, and the
// whole sync on scripted repositories.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "code-domain/src/snapshots/history.h"
#include "snapshots/src/git_history.h"
#include "testing/src/git_repo.h"
#include "testing/src/stderr_capture.h"

namespace git_history_test {

namespace gh = tarv_snapshots::git_history;
namespace snap = tarv_code_domain::snapshots;

namespace {

using namespace std::string_literals;

const std::string kSha(40, 'a');
const std::string kSha2(40, 'b');

std::string render(const std::vector<snap::HistoryCommit>& cs) {
  std::string out;
  for (const auto& c : cs) out += snap::commit_row(c) + "\n";
  return out;
}

TEST(ParseLog, RecordsAndFailures) {
  struct Case {
    std::string out;
    std::string want;  // rows, or "!" + message
  } cases[] = {
      {"", ""},
      {" \n\t", ""},
      {"\n\x1e" + kSha + "\x1f" "+5\n\n3\t1\tsrc/a.py\0-\t-\timg.png\0"s + std::string("\x1e") + kSha2 + "\x1f-5\n",
       "{\"c\":\"" + kSha + "\",\"t\":5,\"files\":[{\"p\":\"src/a.py\",\"a\":3,\"d\":1},{\"p\":\"img.png\",\"a\":null,\"d\":null}]}\n"
       "{\"c\":\"" + kSha2 + "\",\"t\":-5,\"files\":[]}\n"},
      {"\x1e" + kSha + "\x1f" "1\n\n1\t2\t\0old.py\0new.py\0"s "99999999999\t0\tbig.txt\0"s,
       "{\"c\":\"" + kSha + "\",\"t\":1,\"files\":[{\"p\":\"new.py\",\"a\":1,\"d\":2,\"from\":\"old.py\"},"
       "{\"p\":\"big.txt\",\"a\":4294967295,\"d\":0}]}\n"},
      // A path may hold 0x1E: only an entry's start begins a record.
      {"\x1e" + kSha + "\x1f" "1\0\n1\t0\ta\x1e"s + kSha2 + "\0"s "2\t0\t\0\x1eold\0\x1enew\0"s "\x1e" + kSha2 + "\x1f" "2\0"s,
       "{\"c\":\"" + kSha + "\",\"t\":1,\"files\":[{\"p\":\"a\\u001e" + kSha2 + "\",\"a\":1,\"d\":0},"
       "{\"p\":\"\\u001enew\",\"a\":2,\"d\":0,\"from\":\"\\u001eold\"}]}\n"
       "{\"c\":\"" + kSha2 + "\",\"t\":2,\"files\":[]}\n"},
      {"junk\x1e" + kSha + "\x1f" "1", "!git log: unexpected output before the first commit record: \"junk\""},
      {"\x1e" + kSha.substr(1) + "\x1f" "1", "!git log: malformed commit header \"" + kSha.substr(1) + "\\u{1f}1\""},
      {"\x1e" + kSha + "\x1f" "1\x1f" "2", "!git log: malformed commit header"},
      {"\x1e" + std::string(40, 'A') + "\x1f" "1", "!git log: malformed commit header"},
      {"\x1e" + kSha + "\x1f" "1\x1e", "!git log: malformed commit header \"\""},
      {"\x1e" + kSha + "\x1f" "x", "!git log: commit " + kSha + " has committer time \"x\""},
      {"\x1e" + kSha + "\x1f" "1\n\nno-tabs", "!git log: commit " + kSha + ": unparseable numstat entry \"no-tabs\""},
      {"\x1e" + kSha + "\x1f" "1\n\nx\t1\tp", "!git log: commit " + kSha + ": bad added count \"x\""},
      {"\x1e" + kSha + "\x1f" "1\n\n1\t\tp", "!git log: commit " + kSha + ": bad deleted count \"\""},
      {"\x1e" + kSha + "\x1f" "1\n\n1\t1\t", "!git log: commit " + kSha + ": rename entry without both paths"},
      {"\x1e" + kSha + "\x1f" "1\n\n1\t1\t\0old"s, "!git log: commit " + kSha + ": rename entry without both paths"},
      {"\x1e" + kSha + "\x1f" "1\n\n1\t1\t\0\0new"s, "!git log: commit " + kSha + ": rename entry with an empty path"},
  };
  for (const Case& c : cases) {
    auto r = gh::parse_log(c.out);
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(r) << c.want;
      EXPECT_EQ(r.error().message.rfind(c.want.substr(1), 0), 0u) << r.error().message;
    } else {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(render(*r), c.want);
    }
  }
}

TEST(ParseBlame, RunsMergeEqualTimes) {
  const std::string out = kSha + " 1 1 3\nauthor x\ncommitter-time 100\n\tline\n" + kSha + " 2 2\n\tline\n" + kSha2 +
                          " 5 4 1\ncommitter-time 100\n\tl\n" + kSha + " 3 3\n\tl\n" + kSha2 + " 9 6\n\tl\n";
  auto r = gh::parse_blame(out);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, (std::vector<snap::BlameRun>{{1, 4, 100}, {6, 6, 100}}));
  EXPECT_EQ(gh::parse_blame(kSha + "\n").error().message, "blame: malformed line header \"" + kSha + "\"");
  EXPECT_EQ(gh::parse_blame(kSha + " 1 1\ncommitter-time x\n").error().message, "blame: bad committer-time \"x\"");
  EXPECT_EQ(gh::parse_blame(kSha + " 1 1\n").error().message, "blame: no committer-time for commit " + kSha);
}

class Sync : public ::testing::Test {
 public:
  tarv_testing::GitRepo repo;
  tarv_snapshots::HistorySyncOptions opts;
  Sync() { opts.surface = "test"; }
  tarv_core::Result<tarv_snapshots::HistorySummary> sync(const std::filesystem::path& where) {
    tarv_testing::StderrCapture cap;
    auto r = tarv_snapshots::history_sync(where, opts);
    err = cap.take();
    return r;
  }
  std::string err;
};

TEST_F(Sync, RenamesBinaryAndBlame) {
  repo.write("src/a.py", "one\ntwo\nthree\n");
  repo.write("img.bin", "\0\1\2"s);
  repo.commit("first");
  repo.write("src/a.py", "one\ntwo\nthree\nfour\n");
  repo.write("img.bin", "\0\1\3"s);
  repo.commit("second");
  std::filesystem::rename(repo.path("src/a.py"), repo.path("src/b.py"));
  repo.commit("move");
  repo.symlink("src/b.py", "link.py");
  repo.commit("link");
  opts.blame = true;
  opts.since = "2000-01-01 00:00";
  auto r = sync(repo.root());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->commits, 4u);
  EXPECT_EQ(r->renames, 1u);
  EXPECT_EQ(r->binary, 2u);
  EXPECT_EQ(r->files, 3u);  // src/b.py (once moved), img.bin, link.py
  EXPECT_EQ(r->blame_files, 1u);  // neither the binary file nor the link
  EXPECT_EQ(r->runs, 2u);
  EXPECT_NE(err.find("[history] sync repo="), std::string::npos);
  EXPECT_NE(err.find(" window=max:2000,since:2000-01-01_00:00 surface=test"), std::string::npos) << err;
  auto s = snap::read_history(repo.root());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->blame[0].p, "src/b.py");
  EXPECT_EQ(s->blame[0].runs, (std::vector<snap::BlameRun>{{1, 3, 1700000000}, {4, 4, 1700000060}}));
  EXPECT_EQ(s->commits[1].files[0].from, "src/a.py");
  EXPECT_EQ(s->meta.head, r->head);
  EXPECT_EQ(s->meta.since, "2000-01-01 00:00");
  EXPECT_TRUE(std::filesystem::exists(repo.path(".tarv/.gitignore")));
  opts.blame_max_files = 0;
  ASSERT_TRUE(sync(repo.root()));
  EXPECT_TRUE(snap::read_history(repo.root())->blame.empty());
}

// A path that is not UTF-8 is recorded with its bytes replaced, and blamed
// under its own bytes; two such paths that read as one text are not blamed.
// A path holding the byte that starts a log record is one path.
TEST_F(Sync, BlamesPathsThatAreNotUtf8) {
  repo.write("caf\xe9.py", "one\ntwo\n");
  repo.write("x\xe1.py", "a\n");
  repo.write("x\xe2.py", "b\n");
  repo.write("sep\x1e.py", "s\n");
  repo.commit("first");
  opts.blame = true;
  auto r = sync(repo.root());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(err.find("blame skipped"), std::string::npos) << err;
  auto s = snap::read_history(repo.root());
  ASSERT_TRUE(s);
  ASSERT_EQ(s->commits.size(), 1u);
  EXPECT_EQ(s->commits[0].files.size(), 4u);
  ASSERT_EQ(s->blame.size(), 2u);
  EXPECT_EQ(s->blame[0].p, "caf\xef\xbf\xbd.py");
  EXPECT_EQ(s->blame[0].runs, (std::vector<snap::BlameRun>{{1, 2, 1700000000}}));
  EXPECT_EQ(s->blame[1].p, "sep\x1e.py");
}

TEST_F(Sync, SubdirectoryAndEmptyWindow) {
  repo.write("sub/x.py", "x\n");
  repo.write("top.py", "t\n");
  repo.commit("c");
  auto r = sync(repo.path("sub"));
  ASSERT_TRUE(r) << r.error().message;
  auto s = snap::read_history(repo.path("sub"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->meta.relative_to, "sub/");
  ASSERT_EQ(s->commits.size(), 1u);
  ASSERT_EQ(s->commits[0].files.size(), 1u);
  EXPECT_EQ(s->commits[0].files[0].p, "x.py");
  opts.since = "2030-01-01";
  r = sync(repo.root());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->commits, 0u);
}

TEST_F(Sync, Failures) {
  opts.max_commits = 0;
  EXPECT_EQ(sync(repo.root()).error().message, "max_commits must be at least 1");
  opts.max_commits = 10;
  EXPECT_EQ(sync(repo.path("nope")).error().message, repo.path("nope").string() + " is not a directory");
  EXPECT_EQ(sync(repo.root()).error().message, repo.str() + " has no commits: HEAD does not name a commit");
  tarv_testing::TempTree plain;
  auto r = sync(plain.root());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind(plain.str() + " is not inside a git work tree: `git rev-parse` failed (exit status: 128): ", 0), 0u)
      << r.error().message;
  EXPECT_FALSE(std::filesystem::exists(plain.path(".tarv")));
}

// A FIFO where git would read the ignore rules, the attributes or the
// author map refuses the sync at once instead of holding it until the time
// limit; an author map only the config names is not read at all.
TEST_F(Sync, FifoWhereGitReadsIsRefusedAtOnce) {
  ::setenv("TARV_GIT_TIMEOUT", "3", 1);
  repo.write("a.py", "one\n");
  repo.commit("first");
  opts.blame = true;
  ASSERT_EQ(::mkfifo(repo.path("authors.fifo").c_str(), 0600), 0);
  repo.git({"config", "mailmap.file", "authors.fifo"});
  auto r = sync(repo.root());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->blame_files, 1u) << err;
  for (const char* name : {".mailmap", ".gitattributes"}) {
    ASSERT_EQ(::mkfifo(repo.path(name).c_str(), 0600), 0);
    r = sync(repo.root());
    ASSERT_FALSE(r) << name;
    EXPECT_NE(r.error().message.find("refusing to run git: " + repo.path(name).string() + " is a FIFO"),
              std::string::npos)
        << r.error().message;
    std::filesystem::remove(repo.path(name));
  }
  ::unsetenv("TARV_GIT_TIMEOUT");
}

// The revision files the repository's config names for blame are never
// opened: not one outside the tree (whose text git would quote in its error),
// not a FIFO that would hold every blame until the time limit.
TEST_F(Sync, BlameOpensNoRevisionFileTheConfigNames) {
  ::setenv("TARV_GIT_TIMEOUT", "3", 1);
  tarv_testing::TempTree outside;
  outside.write("secret.txt", "OUTSIDE-SECRET-CONTENT\n");
  repo.write("a.py", "one\n");
  repo.commit("first");
  ASSERT_EQ(::mkfifo(repo.path("revs.fifo").c_str(), 0600), 0);
  opts.blame = true;
  for (std::string file : {outside.path("secret.txt").string(), "revs.fifo"s}) {
    repo.git({"config", "--replace-all", "blame.ignoreRevsFile", file});
    auto r = sync(repo.root());
    ASSERT_TRUE(r) << file << ": " << r.error().message;
    EXPECT_EQ(r->blame_files, 1u) << file << ": " << err;
    EXPECT_EQ(err.find("OUTSIDE-SECRET"), std::string::npos) << err;
    EXPECT_EQ(err.find("blame skipped"), std::string::npos) << err;
  }
  ::unsetenv("TARV_GIT_TIMEOUT");
}

// A git that does not finish fails the sync as such, not as a repository
// without commits; a blame that does not finish leaves the other files out
// at once instead of waiting out the limit for each.
TEST_F(Sync, GitThatDoesNotFinishIsNotTakenForAnAnswer) {
  repo.write("a.py", "one\n");
  repo.write("b.py", "two\n");
  repo.commit("first");
  tarv_testing::TempTree bin;
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  auto stall_on = [&](const std::string& arg) {
    bin.write("git", "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = " + arg +
                         " ] && exec sleep 30; done\nPATH=\"$REAL_PATH\" exec git \"$@\"\n");
    ::chmod(bin.path("git").c_str(), 0755);
    ::setenv("REAL_PATH", old_path.c_str(), 1);
    ::setenv("PATH", (bin.str() + ":" + old_path).c_str(), 1);
    ::setenv("TARV_GIT_TIMEOUT", "1", 1);
  };
  auto restore = [&] {
    ::setenv("PATH", old_path.c_str(), 1);
    ::unsetenv("TARV_GIT_TIMEOUT");
  };
  stall_on("--verify");
  auto r = sync(repo.root());
  restore();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("git rev-parse --verify --quiet HEAD^{commit} timed out after 1 s"),
            std::string::npos)
      << r.error().message;

  stall_on("blame");
  opts.blame = true;
  r = sync(repo.root());
  restore();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->blame_files, 0u);
  size_t timeouts = 0;
  for (size_t at = 0; (at = err.find("timed out", at)) != std::string::npos; ++at) ++timeouts;
  EXPECT_EQ(timeouts, 1u) << err;
  EXPECT_NE(err.find("[history] blame skipped path=b.py reason=not run after a blame that did not finish"),
            std::string::npos)
      << err;
}

}  // namespace

}  // namespace git_history_test
