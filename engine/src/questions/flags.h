#pragma once
// The stale feature-flag report: every flag key the extractors found (a read
// through a flag SDK, or a definition file), grouped across repositories,
// with its definition and read sites, its readers, when reading code last
// changed, and findings that mark a flag dead, undefined, read in one place
// only, or quiet.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/src/cell.h"
#include "engine/src/answers/absence.h"
#include "graph/src/merged.h"

namespace tarv_engine::flags {

using tarv_core::NodeId;
using tarv_graph::merged::MergedGraph;

struct FlagsArgs {
  std::optional<std::string> scope;
  uint32_t quiet_days = 90;
};

struct Site {
  std::optional<int64_t> line;  // 1-based
  std::string qname;
  std::optional<std::string> file;
  std::string kind;
  NodeId node;
};

struct Acc {
  std::vector<Site> definitions;
  std::vector<Site> reads;
  std::set<std::string> providers;
};

struct FlagFinding {
  std::string status;
  std::string tier;
  std::string note;
};

struct FlagRow {
  std::string key;
  std::vector<std::string> providers;
  std::vector<Site> definitions;
  std::vector<Site> reads;
  uint64_t readers = 0;
  std::optional<int64_t> last_read_change;
  std::vector<FlagFinding> findings;
};

struct FlagsReport {
  std::vector<FlagRow> flags;
  uint64_t definitions_in_graph = 0;
  bool quiet_evaluated = false;
  std::optional<int64_t> history_now;
  uint32_t quiet_days = 90;
  std::map<std::string, uint64_t> counts;
  std::optional<absence::Absence> absence;

  std::string to_json() const;
};

// Change times of history records: the `last` of a node's git churn
// (modules) or git blame (symbols) record, and the newest of all.
std::optional<int64_t> module_churn_last(std::span<const tarv_core::Cell> cells);
std::optional<int64_t> symbol_blame_last(std::span<const tarv_core::Cell> cells);
std::optional<int64_t> history_now(const MergedGraph& graph);

FlagsReport flags(const MergedGraph& graph, const FlagsArgs& args);

}  // namespace tarv_engine::flags
