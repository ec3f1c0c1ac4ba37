#pragma once
// Judging an overlay edit: two builds of one tree are summarised (nodes per
// kind, edges per category, gap rows per root-free category) and compared.
// The later build improved when it found more (nodes of some kind, edges of a
// category other than DEFINES and CONTAINS) or left fewer gaps of some
// category; it is kept when no gap category rose in exchange.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/json_writer.h"
#include "core/src/result.h"
#include "graph/src/merged.h"

namespace tarv_engine::gaps {

using CountMap = std::map<std::string_view, uint64_t>;
using DeltaMap = std::map<std::string_view, int64_t>;

struct GraphCounts {
  CountMap nodes_by_kind;
  CountMap edges_by_category;
  CountMap gaps_by_category;  // always the eight root-free categories

  uint64_t total_gaps() const;
  void write(tarv_core::json::Writer& w) const;
};

GraphCounts graph_counts(const tarv_graph::merged::MergedGraph& graph);
// Non-zero differences, later minus earlier, ascending by name.
DeltaMap deltas(const CountMap& before, const CountMap& after);
// "keep", "review" or "drop".
std::string_view verdict(const GraphCounts& before, const GraphCounts& after);
void write_delta(tarv_core::json::Writer& w, const DeltaMap& d);

struct OverlayDelta {
  std::string_view verdict;
  uint64_t rules = 0;
  uint64_t edges_without = 0;
  uint64_t edges_with = 0;
  DeltaMap added_by_category;
  uint64_t orphans_without = 0;
  uint64_t orphans_with = 0;
  GraphCounts without;
  GraphCounts with;
  DeltaMap nodes_added_by_kind;

  std::string to_json() const;
};

// Builds the repositories without and then with their overlay and compares.
tarv_core::Result<OverlayDelta> overlay_delta(const std::vector<std::string>& repo_paths, bool incremental);

}  // namespace tarv_engine::gaps
