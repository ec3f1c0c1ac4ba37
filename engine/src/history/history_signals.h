#pragma once
// The commits of a repository's history snapshot as the co-change analysis
// counts them: one set of current paths per commit (renames recorded by
// newer commits followed), in snapshot order. A source function, so the
// multi-file rules can be fed a history that is not on disk.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarv_engine::history_signals {

using Transaction = std::set<std::string>;
using HistorySource = std::function<std::optional<std::vector<Transaction>>(const std::filesystem::path& root)>;

// Commits that change more files than this are not counted by the rules.
constexpr size_t kMaxCountedFiles = 30;

// The snapshot under `root`; nothing when the root has none or it does not
// read (the reader reports a damaged snapshot itself). The commits too wide
// to count lend their paths only to the history's files, so they come
// folded into one last set, itself too wide to count: a history of many
// commits that each touch thousands of files costs one set, not one per
// commit.
std::optional<std::vector<Transaction>> snapshot_transactions(const std::filesystem::path& root);

}  // namespace tarv_engine::history_signals
