// The snapshot row readers on arbitrary JSON lines: every record kind of the
// history, test and SCIP snapshots, and the checks run on what reads.
// A row that reads is written again and must read back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "code-domain/src/snapshots/history.h"
#include "code-domain/src/snapshots/scip.h"
#include "code-domain/src/snapshots/tests.h"

namespace snap = tarv_code_domain::snapshots;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto commits = snap::parse_jsonl<snap::HistoryCommit>("commits.jsonl", bytes, snap::read_commit)) {
    for (const auto& c : *commits) {
      auto again = snap::parse_jsonl<snap::HistoryCommit>("c", snap::commit_row(c), snap::read_commit);
      if (!again || again->size() != 1 || !((*again)[0] == c)) std::abort();
    }
  }
  (void)snap::parse_jsonl<snap::BlameFile>("blame.jsonl", bytes, snap::read_blame_file);
  if (auto cases = snap::parse_jsonl<snap::TestCaseRecord>("cases.jsonl", bytes, snap::read_case)) {
    snap::TestsMeta meta;
    (void)snap::check_runs(meta, *cases);
    for (auto& c : *cases) {
      auto again = snap::parse_jsonl<snap::TestCaseRecord>("c", snap::case_row(c), snap::read_case);
      if (!again || again->size() != 1 || !((*again)[0] == c)) std::abort();
      c.sanitize();
    }
  }
  (void)snap::parse_jsonl<snap::LcovFileRecord>("lcov.jsonl", bytes, snap::read_lcov_record);
  auto docs = snap::parse_jsonl<snap::ScipDocumentRecord>("documents.jsonl", bytes, snap::read_scip_document);
  auto syms = snap::parse_jsonl<snap::ScipSymbolRecord>("symbols.jsonl", bytes, snap::read_scip_symbol);
  if (docs && syms) (void)snap::check_scip(*docs, *syms);
  return 0;
}
