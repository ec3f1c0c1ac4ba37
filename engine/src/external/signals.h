#pragma once
// The evidence cells read back for the analyses: module churn and symbol
// blame ATTN cells, the co-change counts of CO_CHANGES edges, and FAIL
// entries. Pure readers: a payload they cannot read gives nothing, never an
// error and never a printed line.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "code-domain/src/cells/attn.h"
#include "code-domain/src/cells/fail.h"
#include "graph/src/merged.h"

namespace tarv_engine::external::signals {

struct ModuleChurn {
  uint32_t commits = 0;
  uint64_t lines_added = 0;
  uint64_t lines_deleted = 0;
  int64_t first = 0;
  int64_t last = 0;
  uint64_t window_commits = 0;
  friend bool operator==(const ModuleChurn&, const ModuleChurn&) = default;
};

struct SymbolBlame {
  int64_t last = 0;
  uint64_t span_changes = 0;
  friend bool operator==(const SymbolBlame&, const SymbolBlame&) = default;
};

using PairCounts = tarv_code_domain::cells::PairAttn;
using FailEntry = tarv_code_domain::cells::FailEntry;

// Each reads only the first ATTN cell of the list.
std::optional<ModuleChurn> module_churn(std::span<const tarv_core::Cell> cells);
std::optional<SymbolBlame> symbol_blame(std::span<const tarv_core::Cell> cells);
std::optional<PairCounts> pair_counts(std::span<const tarv_core::Cell> cells);
// The newest commit time in the graph's churn and blame cells.
std::optional<int64_t> history_now(const tarv_graph::merged::MergedGraph& graph);
// The readable entries of the first FAIL cell, in payload order.
std::vector<FailEntry> fail_entries(std::span<const tarv_core::Cell> cells);

}  // namespace tarv_engine::external::signals
