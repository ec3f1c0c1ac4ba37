#pragma once
// The per-repository index through which failing test cases and lcov
// records, which name code by paths, qualified names and short names, reach
// nodes. Built once per test-report ingestion, read-only afterwards; every
// lookup is a hash-map lookup, never a scan of the graph.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "graph/src/merged.h"

namespace tarv_engine::external::test_reports {

using tarv_core::NodeId;

// A readable POSITION cell: its file and, when both rows read, its row range.
using NodePosition = std::pair<std::string, std::optional<std::pair<uint32_t, uint32_t>>>;
std::vector<NodePosition> positions(std::span<const tarv_core::Cell> cells);

struct Facts {
  std::vector<NodePosition> positions;  // MODULE, CLASS, FUNCTION and METHOD nodes only
  std::optional<std::string> file;      // of the first POSITION cell
  std::optional<tarv_core::NodeKindId> kind;
  std::string_view qname;  // into the graph; empty when none
  bool is_fixture = false;
};

struct RepoIndex {
  absl::flat_hash_map<NodeId, Facts> facts;
  absl::flat_hash_map<std::string_view, std::vector<NodeId>> by_tail;  // last "::" segment of the qname
  absl::flat_hash_map<std::string_view, std::vector<NodeId>> by_name;  // FUNCTION and METHOD names

  static RepoIndex make(const tarv_graph::merged::MergedGraph& graph, tarv_core::RepoId repo);
  const Facts* find(NodeId n) const;
  // Whether a reported path names the node's file (suffix at a '/').
  bool file_is(NodeId n, std::string_view reported) const;
};

}  // namespace tarv_engine::external::test_reports
