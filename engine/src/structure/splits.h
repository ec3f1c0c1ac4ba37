#pragma once
// Splits: where the graph (or a scope of it) divides into services at the
// least coupling. Member nodes are grouped into units (their module, or
// their seeded community); the weighted graph between units is bisected by
// Stoer-Wagner into 2..8 parts, or cut between a source and a sink; each part
// is then described, with the cut edges, shared data writes and the cycles
// between parts.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/src/answers/absence.h"
#include "engine/src/answers/locator.h"
#include "engine/src/structure/arch.h"
#include "engine/src/structure/communities.h"
#include "graph/src/merged.h"

namespace tarv_engine::splits {

struct SplitArgs {
  std::string quotient = "module";
  uint64_t parts = 2;
  double min_share = 0.1;
  uint64_t seed = 42;
  std::optional<std::string> scope;
  std::optional<std::string> source;
  std::optional<std::string> sink;
  std::string surface = "engine";
  size_t cut_edge_cap = 50;
};

inline constexpr uint64_t kMaxParts = 8;
inline constexpr double kMaxShare = 0.5;
inline constexpr uint64_t kMaxUnits = 5000;

struct CutEdge {
  std::string from_qname;
  std::string to_qname;
  std::string category;
  uint32_t from_part = 0;
  uint32_t to_part = 0;
  uint32_t weight = 0;
  std::optional<std::string> file;
  std::optional<int64_t> line;
  std::optional<std::string> basis;
};

struct SplitPart {
  uint32_t id = 0;
  uint64_t nodes = 0;
  uint64_t units = 0;
  std::string label;
  std::vector<std::string> modules;
  communities::Counted services;
  uint64_t entries = 0;
  std::vector<answers::Located> top_members;
};

struct ArchDiff {
  uint32_t part = 0;
  std::vector<std::string> services;
  std::string verdict;
};

struct SharedWrite {
  answers::Located entity;
  std::string kind;
  std::vector<uint32_t> parts;
  std::vector<std::pair<uint32_t, std::string>> modes;
  std::vector<answers::Located> writers;
  uint64_t writers_total = 0;
  std::string tier;
};

struct PartCycle {
  std::vector<uint32_t> parts;
  std::vector<CutEdge> witness;
  std::string tier = "derived";
};

struct SplitAnswer {
  std::string mode;
  std::string quotient;
  uint64_t units = 0;
  std::vector<SplitPart> parts;
  uint64_t cut_weight = 0;
  uint64_t global_min_weight = 0;
  bool balanced = false;
  uint64_t cut_edges_total = 0;
  std::vector<CutEdge> cut_edges;
  std::vector<ArchDiff> arch;
  std::vector<SharedWrite> shared_writes;
  std::vector<PartCycle> cycles;
  std::string tier = "heuristic";
  std::optional<absence::Absence> absence;

  std::string to_json() const;
};

// A part label from (module or qname) -> member count: the common "::"
// prefix of the keys, else the heaviest first segment.
std::string label_of(const std::map<std::string, uint64_t>& counts);

SplitAnswer splits(const tarv_graph::merged::MergedGraph& graph, const arch::Labels& labels, const SplitArgs& args);

}  // namespace tarv_engine::splits
