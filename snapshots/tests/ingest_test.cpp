// Test report ingestion end to end: labels, skipped reports, the cap, the
// window, the summary, `.tarv/.gitignore`, and concurrent ingests.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "code-domain/src/snapshots/tests.h"
#include "snapshots/src/capture.h"
#include "snapshots/src/tests_ingest.h"
#include "testing/src/stderr_capture.h"
#include "testing/src/temp_tree.h"

namespace ingest_test {

namespace snap = tarv_code_domain::snapshots;
using tarv_snapshots::TestsIngestOptions;

namespace {

const char* kJunit =
    "<testsuite name=\"s\"><testcase name=\"a\"><failure message=\"x\"/></testcase>"
    "<testcase name=\"b\"><failure message=\"y\"/></testcase><testcase name=\"c\"/><testcase name=\"d\"/>"
    "<testcase name=\"e\"/></testsuite>";

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(TestsIngest, JunitAndLogMakeOneRun) {
  tarv_testing::TempTree repo;
  repo.write("reports/junit.xml", kJunit);
  repo.write("ci.log", "--- FAIL: TestZ (0s)\n    boom\nFAIL\tpkg\t1s\n");
  TestsIngestOptions o;
  o.junit = {repo.path("reports/junit.xml"), repo.path("reports/../reports/junit.xml")};
  o.logs = {repo.path("ci.log"), repo.path("reports/junit.xml")};
  o.surface = "test";
  tarv_testing::StderrCapture cap;
  auto s = tarv_snapshots::tests_ingest(repo.root(), o);
  const std::string err = cap.take();
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->to_json(),
            "{\"reports\":[\"ci.log\",\"reports/junit.xml\"],\"junit_files\":1,\"log_files\":1,\"lcov_files\":0,"
            "\"cases\":6,\"failed\":3,\"errors\":0,\"skipped\":0,\"passed\":3,\"stored\":3,\"redacted\":0,"
            "\"covered_files\":0,\"runs\":1,\"seq\":0,\"report_errors\":[]}");
  EXPECT_NE(err.find("[tests] ingest repo="), std::string::npos) << err;
  EXPECT_NE(err.find(" stored=3 runs=1 window=10 seq=0 surface=test"), std::string::npos) << err;
  EXPECT_EQ(read(repo.path(".tarv/.gitignore")).size(), 145u);
  auto snapshot = snap::read_tests(repo.root());
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->cases.size(), 3u);
}

TEST(TestsIngest, SkippedReportsAndFailures) {
  tarv_testing::TempTree repo;
  tarv_testing::TempTree outside;
  outside.write("big.xml", "");
  outside.write("exact.log", "");
  std::filesystem::resize_file(outside.path("big.xml"), 52428801);
  std::filesystem::resize_file(outside.path("exact.log"), 52428800);
  repo.mkdir("dir.xml");
  TestsIngestOptions o;
  o.junit = {outside.path("big.xml"), repo.path("missing.xml"), repo.path("dir.xml")};
  o.logs = {outside.path("exact.log")};
  tarv_testing::StderrCapture cap;
  auto s = tarv_snapshots::tests_ingest(repo.root(), o);
  const std::string err = cap.take();
  ASSERT_TRUE(s) << s.error().message;
  ASSERT_EQ(s->report_errors.size(), 3u);
  EXPECT_EQ(s->report_errors[0].report, outside.path("big.xml").string());
  EXPECT_EQ(s->report_errors[0].reason, "52428801 bytes is over the 50 MiB report cap");
  EXPECT_EQ(s->report_errors[1].report, repo.path("missing.xml").string());  // as passed
  EXPECT_EQ(s->report_errors[1].reason.rfind("read: ", 0), 0u);
  EXPECT_EQ(s->report_errors[2].reason.rfind("read: ", 0), 0u);
  EXPECT_NE(err.find("[tests] skip report=" + repo.path("missing.xml").string() + " reason=read: "), std::string::npos) << err;
  EXPECT_EQ(s->log_files, 1u);

  tarv_testing::TempTree empty;
  TestsIngestOptions none;
  EXPECT_EQ(tarv_snapshots::tests_ingest(empty.root(), none).error().message,
            "no test reports given (JUnit XML, CI log or lcov)");
  TestsIngestOptions missing;
  missing.junit = {empty.path("a.xml")};
  missing.lcov = {empty.path("b.info")};
  auto f = tarv_snapshots::tests_ingest(empty.root(), missing);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message.rfind("no report could be read (" + empty.path("a.xml").string() + ": read: ", 0), 0u) << f.error().message;
  EXPECT_NE(f.error().message.find("; " + empty.path("b.info").string() + ": read: "), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(empty.path(".tarv")));
  TestsIngestOptions zero;
  empty.write("r.log", "nothing\n");
  zero.logs = {empty.path("r.log")};
  zero.window = 0;
  EXPECT_EQ(tarv_snapshots::tests_ingest(empty.root(), zero).error().message,
            "the test-run window must keep at least 1 run");
  EXPECT_FALSE(std::filesystem::exists(empty.path(".tarv")));
  EXPECT_EQ(tarv_snapshots::tests_ingest(empty.path("r.log"), zero).error().message.rfind("not a directory: ", 0), 0u);
}

TEST(TestsIngest, WindowResetAndExistingGitignore) {
  tarv_testing::TempTree repo;
  repo.write(".tarv/.gitignore", "mine\n");
  repo.write("r.xml", kJunit);
  TestsIngestOptions o;
  o.junit = {repo.path("r.xml")};
  o.window = 2;
  tarv_testing::StderrCapture cap;
  std::vector<uint32_t> seqs;
  std::vector<uint64_t> runs;
  for (int i = 0; i < 4; ++i) {
    o.reset = i == 3;
    auto s = tarv_snapshots::tests_ingest(repo.root(), o);
    ASSERT_TRUE(s) << s.error().message;
    seqs.push_back(s->seq);
    runs.push_back(s->runs);
  }
  EXPECT_EQ(seqs, (std::vector<uint32_t>{0, 1, 2, 0}));
  EXPECT_EQ(runs, (std::vector<uint64_t>{1, 2, 2, 1}));
  EXPECT_EQ(read(repo.path(".tarv/.gitignore")), "mine\n");
}

TEST(TestsIngest, ConcurrentIngestsLoseNoRun) {
  tarv_testing::TempTree repo;
  repo.write("r.xml", kJunit);
  TestsIngestOptions o;
  o.junit = {repo.path("r.xml")};
  tarv_testing::StderrCapture cap;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] { EXPECT_TRUE(tarv_snapshots::tests_ingest(repo.root(), o)); });
  for (auto& t : threads) t.join();
  auto s = snap::read_tests(repo.root());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->meta.runs.size(), 4u);
  EXPECT_EQ(s->meta.runs.back().seq, 3u);
}

TEST(Capture, SyncMarkerAndLinkedTarv) {
  EXPECT_EQ(tarv_snapshots::sync_marker("last 2 weeks"), "last_2_weeks");
  EXPECT_EQ(tarv_snapshots::sync_marker("a\tb\xC2\xA0" "c\xE3\x80\x80"), "a_b_c_");
  EXPECT_EQ(tarv_snapshots::sync_marker(""), "");
  tarv_testing::TempTree repo, elsewhere;
  repo.symlink(elsewhere.str(), ".tarv");
  auto e = tarv_snapshots::ensure_tarv_gitignore(repo.root());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->rfind("create ", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(elsewhere.path(".gitignore")));
}

}  // namespace

}  // namespace ingest_test
