#pragma once
// FAIL: the failing tests that reached a node. A JSON array of entries, one
// per (source, id) key, kept in canonical entry order by the entry-cell
// merge; "role" is "test" on the failing test's own node and "implicated"
// on a node one of its stack frames named. The counts say how many runs of
// the test window the test failed in.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/src/cell.h"
#include "core/src/json_reader.h"

namespace tarv_code_domain::cells {

// One entry as the test-report ingestion writes it.
struct FailEntryOut {
  std::string id;
  std::string test;
  bool implicated = false;
  std::optional<std::string> via;  // mapped entries
  std::optional<uint64_t> frame;   // implicated entries
  std::string source;
  std::string report;
  std::string status;
  std::optional<std::string> message;
  std::optional<std::string> run;
  bool redacted = false;
  uint64_t fails = 0;
  uint64_t window = 0;
  uint64_t latest_seq = 0;
  uint64_t last_failed_seq = 0;
};
tarv_core::json::Value to_entry(const FailEntryOut& e);

// One readable entry of a FAIL payload.
struct FailEntry {
  std::string id;
  std::string test;
  std::string source;
  std::string status;
  std::optional<std::string> run;
  std::optional<std::string> via;
  std::optional<uint32_t> frame;
  std::optional<uint32_t> latest_seq;
  std::optional<uint32_t> last_failed_seq;
  uint32_t fails = 1;
  uint32_t window = 1;
  bool implicated = false;
  friend bool operator==(const FailEntry&, const FailEntry&) = default;
};

// The readable entries of the first FAIL cell, in payload order; elements
// that are not readable entries are skipped.
std::vector<FailEntry> fail_entries(std::span<const tarv_core::Cell> cells);

// A FAIL payload cut to its first `max` entries (written again compactly);
// `removed` counts the entries cut. The payload unchanged when it holds no
// more, or is not an array.
tarv_core::CellPayload keep_first_entries(tarv_core::CellPayload payload, size_t max, size_t& removed);

}  // namespace tarv_code_domain::cells
