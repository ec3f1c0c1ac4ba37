#pragma once
// The evidence earlier builds left in the graph for ranking tests: FAIL
// cells of ingested test runs (on failing test cases and on the nodes their
// stack traces named) and git co-change (CO_CHANGES edges between modules
// with their counts, and each module's commit count). Read once per answer,
// only from cells and edges; no snapshot file is opened here.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "engine/src/history/test_index.h"

namespace tarv_engine::tests_for {

struct Row;
using Rows = std::map<uint64_t, Row>;
using SeedList = std::vector<std::pair<std::string, NodeId>>;

struct RowSignals {
  std::vector<std::string> words;
  std::optional<uint32_t> cochange_permille;
};

struct Signals {
  absl::flat_hash_set<NodeId> failed_in_latest_run;
  absl::flat_hash_map<NodeId, std::pair<uint32_t, uint32_t>> fail_counts;  // (fails, window)
  absl::flat_hash_set<NodeId> failing_modules;
  absl::flat_hash_set<NodeId> implicated;
  absl::flat_hash_map<NodeId, std::map<NodeId, uint32_t>> module_cochanges;
  absl::flat_hash_map<NodeId, uint32_t> module_commits;

  // None when the graph carries no failure and no co-change evidence at all.
  static std::optional<Signals> build(const MergedGraph& graph, const TestIndex& index);

  RowSignals of_row(const TestIndex& index, NodeId test, const std::set<uint64_t>& seeds) const;
  // Rows for test modules that only co-change with a seed's module.
  void add_cochange_rows(const TestIndex& index, const SeedList& seeds, Rows& rows) const;
};

}  // namespace tarv_engine::tests_for
