#pragma once
// The context pack: the code around a question packed into a token budget.
// Seeds come from the name search (or the caller's ids), neighbours from
// personalised PageRank; every candidate gets the most detail the budget
// buys, and the text is lowered node by node until it fits.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "engine/src/answers/absence.h"
#include "graph/src/merged.h"
#include "projection-text/src/ladder.h"

namespace tarv_engine::pack {

using tarv_core::NodeId;
using tarv_graph::merged::MergedGraph;

struct PackOptions {
  std::optional<std::string> preset;
  std::optional<std::string> scope;
  uint64_t budget = 8000;
  uint64_t seeds = 5;
  uint64_t candidates = 200;
  uint32_t bytes_per_token = 37;  // tenths; below 10 counts as 10
};

struct Seed {
  std::string tier;  // "fact" or "heuristic"
  NodeId id;
  std::optional<std::string> matched;
};

struct PackedNode {
  NodeId id;
  std::string qname;
  std::string kind;
  std::optional<std::string> file;
  std::optional<int64_t> line;
  std::string fidelity;
  uint64_t tokens = 0;
  uint64_t rank = 0;
  std::string tier;
  std::string reason;
  std::optional<std::string> matched;
};

struct Pack {
  std::string query;
  std::string text;
  uint64_t budget_tokens = 0;
  uint64_t used_tokens = 0;
  uint64_t bytes = 0;
  std::string bytes_per_token;
  uint64_t candidates = 0;
  std::vector<PackedNode> nodes;
  uint64_t dropped = 0;
  uint64_t rerenders = 0;
  std::optional<absence::Absence> absence;
};

using Costs = std::array<std::optional<uint64_t>, 4>;
using Level = tarv_projection_text::ladder::Level;

// One candidate, seeds first: its cost at each level it renders at and the
// priority that weighs a level's worth.
struct Cand {
  Costs costs;
  std::string tier;
  NodeId id;
  uint64_t priority = 0;
  std::optional<std::string> matched;
  bool is_seed = false;
};

// The greedy upgrade of every candidate's level within `budget` tokens:
// `choice` (one entry per candidate, none at the start) takes the levels.
void choose(const std::vector<Cand>& cands, std::vector<std::optional<Level>>& choice, uint64_t budget);

// Tokens of a text of `bytes` bytes at `tenths` bytes per token (ceiling).
uint64_t estimate(uint64_t bytes, uint32_t tenths);
// The cost of each level the node renders at; absent when the graph lacks the node.
std::optional<Costs> costs(const MergedGraph& graph, NodeId id, uint32_t tenths);

Pack pack(const MergedGraph& graph, std::string_view query, const PackOptions& options);
Pack pack_ids(const MergedGraph& graph, const std::vector<NodeId>& ids, const PackOptions& options);
Pack run(const MergedGraph& graph, std::string_view query, const std::vector<Seed>& seeds, const PackOptions& options);
Pack empty(std::string_view query, uint64_t budget, uint32_t tenths, uint64_t seeds, uint64_t candidates,
           absence::Absence absence);
void marker(const Pack& pack, uint64_t seeds);

// Of `scored` (node, score) pairs, the first `want` in rank order (score
// descending in the total order of doubles, then ascending id) that score
// above zero and are not in `seeds`, each id once, with their scores; every
// such pair for SIZE_MAX. `scored` is reordered.
void pick_neighbours(std::vector<std::pair<NodeId, double>>& scored, const absl::flat_hash_set<NodeId>& seeds,
                     size_t want, std::vector<NodeId>& ids, std::vector<double>& scores);

std::string pack_json(const Pack& pack);

}  // namespace tarv_engine::pack
