#pragma once
// JUnit XML reports: one record per failing or erroring test case, and the
// counts of every case by outcome. Tolerant of dialects (namespace prefixes,
// `class` for `classname`, pytest's 0-based lines), strict about
// well-formedness. DTDs are never expanded: only the predefined entities and
// character references are decoded.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code-domain/src/snapshots/tests.h"
#include "core/src/result.h"

namespace tarv_snapshots::junit {

using tarv_code_domain::snapshots::TestCaseRecord;

inline constexpr size_t kReportCap = 52428800;  // 50 MiB
inline constexpr size_t kBodyCap = 65536;

struct Report {
  std::vector<TestCaseRecord> records;  // in the order the cases end
  uint64_t cases = 0;
  uint64_t failed = 0;
  uint64_t errors = 0;
  uint64_t skipped = 0;
  uint64_t passed = 0;
};

tarv_core::Result<Report> parse_junit(std::string_view bytes, std::string_view label);

// "{size} bytes is over the {cap} MiB report cap".
std::string over_cap(uint64_t size);

}  // namespace tarv_snapshots::junit
