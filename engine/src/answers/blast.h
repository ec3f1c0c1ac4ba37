#pragma once
// Blast radius: what a change to the named symbols reaches. All seeds start
// one bounded walk over the carry categories and one personalised-PageRank
// ranking; rows are located, scored and tagged with the seed that reached
// them first.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/json_writer.h"
#include "engine/src/answers/absence.h"
#include "graph/src/blast.h"
#include "graph/src/merged.h"

namespace tarv_engine::answers {

using tarv_graph::merged::MergedGraph;

struct BlastOptions {
  std::optional<uint64_t> top_k;
  std::optional<std::string> scope;
  uint64_t depth = 4;
  bool live_only = false;
  tarv_graph::blast::Reach direction = tarv_graph::blast::Reach::Both;
};

struct BlastSeed {
  std::string query;
  tarv_core::NodeId id;
  std::string qname;
  std::string kind;
  std::optional<std::string> file;
  std::optional<int64_t> line;
  std::vector<std::string> linked_seeds;
};

struct BlastAnswer {
  tarv_core::NodeId id;
  std::string qname;
  std::string name;
  std::string kind;
  std::string reason;
  uint64_t depth = 0;
  double score = 0.0;
  bool live = false;
  std::optional<std::string> file;
  std::optional<int64_t> line;
  std::string seed;
};

struct BlastRadius {
  std::vector<BlastSeed> seeds;
  std::vector<std::string> unresolved;
  std::vector<BlastAnswer> results;
  std::optional<absence::Absence> absence;
};

// Writes the record as one JSON value (top level or as a member's value).
void write_blast(tarv_core::json::Writer& w, const BlastRadius& r);
std::string blast_json(const BlastRadius& r);

std::optional<tarv_core::NodeId> resolve_seed(const MergedGraph& graph, std::string_view query,
                                              const std::optional<std::string>& scope);
BlastRadius radius(const MergedGraph& graph, const std::vector<std::pair<std::string, tarv_core::NodeId>>& seeds,
                   std::vector<std::string> unresolved, const BlastOptions& options);
BlastRadius blast_radius(const MergedGraph& graph, const std::vector<std::string>& queries,
                         const BlastOptions& options);

// The edge categories that carry a flow into or out of a node of `kind`.
std::vector<std::string> kind_mechanisms(tarv_core::NodeKindId kind);

}  // namespace tarv_engine::answers
