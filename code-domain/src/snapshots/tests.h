#pragma once
// The test snapshot, `<repo>/.tarv/test-snapshot/`: a window of the latest
// CI test runs. For every run its counts and the rows of its failed and
// erroring cases (`cases.jsonl`); for the newest run only, the line coverage
// of its source files (`lcov.jsonl`). Passed and skipped cases are counted,
// never stored. `append_tests_run` adds a run and drops the runs that fall
// out of the window; `read_tests` reads it back verified and cleaned.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "code-domain/src/snapshots/dir.h"

namespace tarv_code_domain::snapshots {

struct TestsMeta;

struct TestRun {
  uint32_t seq = 0;
  std::optional<std::string> run;
  std::vector<std::string> reports;
  uint64_t cases_total = 0;
  uint64_t failed = 0;
  uint64_t errors = 0;
  uint64_t skipped = 0;
  uint64_t passed = 0;

  // The run `seq` with the newest-run fields of `meta`.
  static TestRun of_meta(uint32_t seq, const TestsMeta& meta);
  friend bool operator==(const TestRun&, const TestRun&) = default;
};

struct TestsMeta {
  uint32_t version = 2;
  uint64_t window = 0;
  std::optional<std::string> run;
  std::vector<std::string> reports;
  uint64_t cases_total = 0;
  uint64_t failed = 0;
  uint64_t errors = 0;
  uint64_t skipped = 0;
  uint64_t passed = 0;
  uint64_t lcov_files = 0;
  std::vector<TestRun> runs;  // oldest first
  std::string data_hash;
  friend bool operator==(const TestsMeta&, const TestsMeta&) = default;
};

// One failed or erroring test case of one run.
struct TestCaseRecord {
  uint32_t seq = 0;
  std::string source;  // "junit" or "log"
  std::string report;
  std::optional<std::string> suite;
  std::optional<std::string> classname;
  std::string name;
  std::optional<std::string> file;
  std::optional<uint32_t> line;
  std::string status;  // "failed" or "error"
  std::optional<std::string> message;
  std::optional<std::string> trace;
  bool redacted = false;

  // Masks credentials in the untrusted fields and cuts the message and the
  // trace; marks the row when anything was masked. The masks applied.
  size_t sanitize();
  friend bool operator==(const TestCaseRecord&, const TestCaseRecord&) = default;
};

// The coverage of one source file: (line, hits) pairs in line order.
struct LcovFileRecord {
  std::string sf;
  std::optional<std::string> rel;
  std::vector<std::pair<uint32_t, uint32_t>> lines;
  friend bool operator==(const LcovFileRecord&, const LcovFileRecord&) = default;
};

struct TestsSnapshot {
  TestsMeta meta;
  std::vector<TestCaseRecord> cases;
  std::vector<LcovFileRecord> lcov;
};

inline constexpr size_t kMaxMessageChars = 300;
inline constexpr size_t kMaxTraceChars = 4096;

SnapshotDir tests_dir(const std::filesystem::path& repo);

// Cuts `text` to at most `max` characters, never inside one.
void truncate_chars(std::string& text, size_t max);
// The stored row order: seq, report, suite, classname, name, file, line,
// status, source, message, trace, redacted.
int case_order(const TestCaseRecord& a, const TestCaseRecord& b);
// The stored coverage order: by `rel` (else `sf`), then `sf`.
bool coverage_less(const LcovFileRecord& a, const LcovFileRecord& b);

// The first violation of the run rules, if any.
Status check_runs(const TestsMeta& meta, const std::vector<TestCaseRecord>& cases);

// Adds a run as the newest; the meta as written, or a message. `meta`
// carries the new run's `run`, `reports`, `skipped` and `passed`.
Checked<TestsMeta> append_tests_run(const std::filesystem::path& repo, TestsMeta meta,
                                    std::vector<TestCaseRecord> cases, std::vector<LcovFileRecord> lcov,
                                    uint64_t window, bool reset);

// The verified, cleaned snapshot, or none (silently when there is no
// directory, after one "[tests] snapshot incomplete" line otherwise).
std::optional<TestsSnapshot> read_tests(const std::filesystem::path& repo);

// Row forms, for tests and fuzzers.
std::string case_row(const TestCaseRecord& r);
std::string lcov_row(const LcovFileRecord& r);
// Coverage records as JSON lines.
std::string jsonl(const std::vector<LcovFileRecord>& records);
std::string tests_meta_json(const TestsMeta& m);
records::FieldError read_case(records::Cursor& c, TestCaseRecord& out);
records::FieldError read_lcov_record(records::Cursor& c, LcovFileRecord& out);
records::FieldError read_tests_meta(records::Cursor& c, TestsMeta& out);

}  // namespace tarv_code_domain::snapshots
