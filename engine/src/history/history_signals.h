#pragma once
// What the change analyses read of the git history a build ingested: the
// churn and blame ATTN records of nodes, the co-change counts of CO_CHANGES
// edges, the newest history time of a graph, and the commits of a
// repository's history snapshot as sets of current paths.
//
// Each reader looks at the first ATTN cell of a list only, even when a later
// one would be readable, and answers nothing for a payload it cannot read.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "code-domain/src/cells/history_attn.h"
#include "core/src/cell.h"
#include "graph/src/merged.h"

namespace tarv_engine::history_signals {

using ModuleChurn = tarv_code_domain::cells::ModuleAttn;
using SymbolBlame = tarv_code_domain::cells::SymbolAttn;
using PairCounts = tarv_code_domain::cells::PairAttn;

// A module's record whose source is "git".
std::optional<ModuleChurn> module_churn(std::span<const tarv_core::Cell> cells);
// A symbol's record whose source is "git-blame".
std::optional<SymbolBlame> symbol_blame(std::span<const tarv_core::Cell> cells);
std::optional<PairCounts> pair_counts(std::span<const tarv_core::Cell> cells);
// The newest `last` of any node's churn or blame record.
std::optional<int64_t> history_now(const tarv_graph::merged::MergedGraph& graph);

// One commit of a history snapshot: the distinct current paths it changed
// (renames recorded by newer commits followed).
using Transaction = std::set<std::string>;
// The commits of the history snapshot under a repository root, in snapshot
// order; nothing when the root has no readable snapshot.
using HistorySource = std::function<std::optional<std::vector<Transaction>>(const std::filesystem::path& root)>;
std::optional<std::vector<Transaction>> snapshot_transactions(const std::filesystem::path& root);

}  // namespace tarv_engine::history_signals
