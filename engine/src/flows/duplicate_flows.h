#pragma once
// Duplicate flows: entry points that do the same work. Each entry's forward
// reach over the carry categories is its flow; equal flows form exact groups
// and nearly equal ones (MinHash and banded hashing propose, the exact
// Jaccard index decides) near groups. Utility hubs such as a logger are left
// out of every flow so they do not make unrelated flows look alike.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/src/answers/absence.h"
#include "engine/src/answers/locator.h"
#include "engine/src/flows/keying.h"
#include "graph/src/merged.h"

namespace tarv_engine::duplicate_flows {

using answers::Located;
using tarv_graph::merged::MergedGraph;

struct DupOptions {
  std::optional<std::string> scope;
  std::string surface = "engine";
  uint64_t depth = 6;
  double threshold = 0.8;
  uint64_t min_size = 3;
  uint64_t seed = 0x647570666C6F7773ull;  // "dupflows"
  bool include_tests = false;
  bool keep_hubs = false;
};

struct DupFlowGroup {
  std::string kind;  // "exact" or "near"
  std::string tier;  // "derived" or "heuristic"
  std::vector<Located> entries;
  double jaccard = 1.0;
  uint64_t shared = 0;
  uint64_t union_size = 0;
  std::vector<Located> differing;
  std::vector<std::string> services;
};

struct DuplicateFlows {
  uint64_t entries = 0;
  uint64_t flows = 0;
  uint64_t hubs_ignored = 0;
  uint64_t candidates = 0;
  uint64_t oversized_buckets = 0;
  std::vector<DupFlowGroup> groups;
  std::optional<absence::Absence> absence;
};

// Located rows by qname, file, line (absent first), kind, id.
bool by_place(const Located& a, const Located& b);

DuplicateFlows duplicate_flows(const MergedGraph& graph, const trace::Labels& labels, const DupOptions& options);
std::string duplicate_flows_json(const DuplicateFlows& answer);

}  // namespace tarv_engine::duplicate_flows
