#pragma once
// The test snapshot as graph facts: FAIL cells on the nodes that failing
// tests map to (by file and line, by qualified name, by short name) and on
// the nodes their stack traces implicate; COVERAGE cells from the newest
// run's lcov data.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "code-domain/src/cells/fail.h"
#include "code-domain/src/snapshots/tests.h"
#include "engine/src/external/repo_index.h"
#include "engine/src/external/repo_inputs.h"
#include "graph/src/merged.h"

namespace tarv_engine::external::test_reports {

using tarv_code_domain::snapshots::LcovFileRecord;
using tarv_code_domain::snapshots::TestCaseRecord;
using tarv_code_domain::snapshots::TestRun;

inline constexpr size_t kMaxFailEntries = 20;
inline constexpr size_t kMaxImplicated = 5;

struct RunWindow {
  std::map<uint32_t, std::pair<std::string, size_t>> labels;  // seq -> (redacted label, masks)
  uint64_t window = 0;
  uint32_t latest_seq = 0;

  static RunWindow make(const std::vector<TestRun>& runs);
};

// The signals handed to the resolver in one call, equal ones shared.
struct Batch {
  std::vector<std::pair<std::string, std::string>> items;  // (text, kind)
  std::map<std::pair<std::string, std::string>, size_t> index;
  size_t item(std::string text, std::string kind);
};

// One run's cases without repeats of (classname, name); a JUnit copy wins.
std::vector<const TestCaseRecord*> dedup_by_classname(const std::vector<const TestCaseRecord*>& cases,
                                                      uint64_t& deduplicated);
// The text before the first '(', '/' or '[' when that is not the first character.
std::string_view base_name(std::string_view t);
// Qualified-name candidates of a case, longest first.
std::vector<std::string> qname_tokens(const TestCaseRecord& c);
// "name", or "classname::name".
std::string test_id(const TestCaseRecord& c);

struct FailPlan {
  std::map<tarv_core::NodeId, std::vector<tarv_core::json::Value>> entries;
  uint64_t cases = 0, file_line = 0, qname = 0, name = 0, unmapped = 0, implicated = 0;
  uint64_t fail_cells = 0, dropped = 0, deduplicated = 0;
};

tarv_code_domain::cells::FailEntryOut fail_entry(std::string id, const std::string& test, const TestCaseRecord& latest,
                                                 uint64_t fails, const RunWindow& window);

FailPlan plan_fail_cells(const tarv_graph::merged::MergedGraph& graph, const RepoIndex& index,
                         const std::vector<TestCaseRecord>& cases, const RunWindow& window);

struct CoveragePlan {
  std::map<tarv_core::NodeId, std::string> payloads;
  uint64_t matched = 0;
  uint64_t unmatched = 0;
};
CoveragePlan plan_coverage(const RepoIndex& index, const std::vector<LcovFileRecord>& lcov,
                           const std::optional<std::pair<std::string, bool>>& run_label);

// FAIL and COVERAGE cells of one repository; true when any was written.
bool ingest_test_reports(tarv_graph::merged::MergedGraph& graph, const RepoInputs& inputs);

}  // namespace tarv_engine::external::test_reports
