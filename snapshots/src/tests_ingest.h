#pragma once
// Test report ingestion: the JUnit XML reports, CI logs and lcov tracefiles
// of one CI run become the newest run of `<repo>/.tarv/test-snapshot/`.
// Reports that cannot be read or parsed are skipped and listed, never fatal
// while one report is read.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/src/result.h"

namespace tarv_snapshots {

struct TestsIngestOptions {
  std::vector<std::filesystem::path> junit;
  std::vector<std::filesystem::path> logs;
  std::vector<std::filesystem::path> lcov;
  std::optional<std::string> run;
  uint64_t window = 10;
  bool reset = false;
  std::string surface;
};

struct ReportError {
  std::string report;
  std::string reason;
};

struct TestsSummary {
  std::vector<std::string> reports;
  uint64_t junit_files = 0;
  uint64_t log_files = 0;
  uint64_t lcov_files = 0;
  uint64_t cases = 0;
  uint64_t failed = 0;
  uint64_t errors = 0;
  uint64_t skipped = 0;
  uint64_t passed = 0;
  uint64_t stored = 0;
  uint64_t redacted = 0;
  uint64_t covered_files = 0;
  uint64_t runs = 0;
  uint32_t seq = 0;
  std::vector<ReportError> report_errors;

  std::string to_json() const;
};

// Reports larger than this are skipped.
inline constexpr uint64_t kReportCap = 52428800;  // 50 MiB

tarv_core::Result<TestsSummary> tests_ingest(const std::filesystem::path& repo, const TestsIngestOptions& options);

// A report inside the repository is labelled by its repository-relative
// path with '/' separators, any other by the path as passed.
std::string report_label(const std::filesystem::path& repo, const std::filesystem::path& report);

}  // namespace tarv_snapshots
