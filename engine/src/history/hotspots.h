#pragma once
// Hotspots: code that changes often and sits where much depends on it. Two
// signals a build already put into the graph are crossed: git churn (module
// commit counts, symbol blame span changes) and structural centrality (one
// PageRank over the whole graph). Each population (modules; classes,
// functions and methods) is ranked twice with competition ranks and ordered
// by the two ranks together; no composite score is computed or shown.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/answers/absence.h"
#include "engine/src/answers/locator.h"
#include "graph/src/merged.h"

namespace tarv_engine::hotspots {

using tarv_graph::merged::MergedGraph;

struct HotspotArgs {
  std::optional<std::string> scope;
  std::string level = "both";  // "module", "symbol" or "both"
  uint64_t top = 20;           // rows per level; 0 keeps every ranked row
  uint32_t min_churn = 2;
  bool include_tests = false;
};

struct Hotspot {
  std::string level;
  std::string qname;
  std::string kind;
  std::optional<std::string> file;
  std::optional<int64_t> line;
  uint32_t churn = 0;
  std::optional<uint64_t> lines_changed;  // modules only
  int64_t last_change = 0;
  uint64_t churn_rank = 0;
  uint64_t centrality_rank = 0;
  uint64_t ranked = 0;  // candidates of the level
};

struct Hotspots {
  std::vector<Hotspot> modules;
  std::vector<Hotspot> symbols;
  std::optional<int64_t> history_head;
  std::optional<absence::Absence> absence;
};

// One node that enters ranking.
struct Candidate {
  tarv_core::NodeId id;
  uint32_t churn = 0;
  std::optional<uint64_t> lines_changed;
  int64_t last_change = 0;
  __int128 tie = 0;  // lines changed for a module, last change for a symbol
  double centrality = 0;
};

// "module", "symbol" or "both" exactly.
std::optional<std::string> parse_level(std::string_view text);

Hotspots hotspots(const MergedGraph& graph, const HotspotArgs& args);

// Competition ranks (1, 2, 2, 4 ...) along `order` (positions into the
// candidates): a candidate shares the rank of the one before it when `same`
// says so.
template <typename Same>
std::vector<uint64_t> competition_ranks(const std::vector<size_t>& order, size_t n, Same same) {
  std::vector<uint64_t> ranks(n, 0);
  for (size_t i = 0; i < order.size(); ++i)
    ranks[order[i]] = i > 0 && same(order[i - 1], order[i]) ? ranks[order[i - 1]] : i + 1;
  return ranks;
}

// The ranked rows of one level, cut at `top` (0: no cut).
std::vector<Hotspot> rank(const answers::Locator& locator, const std::vector<Candidate>& candidates,
                          std::string_view level, uint64_t top);

std::string hotspots_json(const Hotspots& h);

}  // namespace tarv_engine::hotspots
