#pragma once
// The history snapshot as graph facts: churn ATTN cells on the MODULE nodes
// of changed files, blame ATTN cells on classes, functions and methods, and
// CO_CHANGES edges between modules that keep changing in the same commits.
// The building blocks (module files, positions, current paths) also serve
// the SCIP pass and the co-change analysis.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "code-domain/src/snapshots/history.h"
#include "engine/src/external/repo_inputs.h"
#include "graph/src/merged.h"

namespace tarv_engine::external::history {

using tarv_code_domain::snapshots::HistoryCommit;
using tarv_core::NodeId;

inline constexpr uint32_t kSupport = 3;
inline constexpr uint64_t kRatioPermille = 300;
inline constexpr size_t kMaxFiles = 30;
inline constexpr size_t kLeastFiles = 2;
inline constexpr size_t kPairCap = 5000;
inline constexpr std::string_view kCochangeEmitter = "history:cochange";
inline constexpr std::string_view kSnapshotMeta = ".tarv/history-snapshot/meta.json";

// The first POSITION cell of a node's cells, rows from 0.
struct Position {
  std::string file;
  std::optional<int64_t> start_line;
  std::optional<int64_t> end_line;
};
std::optional<Position> position(std::span<const tarv_core::Cell> cells);

// File path -> MODULE node of one repository (the smaller id on a tie).
std::map<std::string, NodeId> module_files(const tarv_graph::merged::MergedGraph& graph, tarv_core::RepoId repo);

// Per commit, the newest path of each of its file changes (renames followed
// to the newest name).
std::vector<std::vector<std::string>> current_paths(const std::vector<HistoryCommit>& commits);
std::vector<std::set<std::string>> commit_file_sets(const std::vector<HistoryCommit>& commits);

struct Churn {
  uint64_t lines_added = 0;
  uint64_t lines_deleted = 0;
  int64_t first = 0;
  int64_t last = 0;
  uint32_t commits = 0;
};

struct Pair {
  std::string file_a;
  std::string file_b;
  uint64_t ratio_permille = 0;
  uint32_t cochanges = 0;
};

struct Ingest {
  tarv_code_domain::snapshots::HistorySnapshot snapshot;
  std::string head;  // 12 hex digits
  std::vector<Pair> pairs;
  std::map<std::string, NodeId> module_files;
  std::map<std::string, Churn> churn;
  std::set<std::string> unmapped;
};

std::optional<Ingest> ingest(const tarv_graph::merged::MergedGraph& graph, const RepoInputs& inputs);

// Adds the churn and blame ATTN cells of one repository; true when any cell
// was added.
bool history_cells(tarv_graph::merged::MergedGraph& graph, const RepoInputs& inputs);

// Appends the CO_CHANGES edges of one repository to the cross edges; a pair
// already joined by a CO_CHANGES edge gets no second one. The number added.
size_t history_edges(tarv_graph::merged::MergedGraph& graph, const RepoInputs& inputs);

}  // namespace tarv_engine::external::history
