#pragma once
// Who implements or extends a type (`Down`), or what it implements or
// extends (`Up`), over IMPLEMENTS and INHERITS_FROM. A method is answered
// through its owner type: the same-named methods of the types below (or
// above) the owner. Each row says how it was reached and carries the weakest
// edge confidence on its path as an upper-case tier word.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "activation/src/algo/adjacency.h"
#include "engine/src/answers/absence.h"
#include "engine/src/answers/live.h"
#include "engine/src/answers/locator.h"

namespace tarv_engine::implementors {

using tarv_core::EdgeCategoryId;
using tarv_core::NodeId;
using tarv_graph::merged::MergedGraph;

enum class HierarchyDirection : uint8_t { Down = 0, Up = 1 };
std::string_view direction_name(HierarchyDirection d);
// "down" or "up" after trimming and ASCII lower-casing; none otherwise.
std::optional<HierarchyDirection> parse_direction(std::string_view text);

enum class Tier : uint8_t { Fact = 0, Derived = 1, Heuristic = 2 };
std::string_view tier_word(uint8_t level);

struct Row {
  NodeId node;
  uint64_t depth = 0;
  NodeId via;
  EdgeCategoryId relation;
  uint8_t level = 0;
};

struct Implementor {
  answers::Located at;
  bool live = false;
  std::string relation;
  uint64_t depth = 0;
  std::optional<std::string> via;
  std::string tier;
};

void write_implementor(tarv_core::json::Writer& w, const Implementor& row);

// (source, target, category) -> the confidence of its first heritage edge.
using HeritageKey = std::tuple<NodeId, NodeId, EdgeCategoryId>;
using Confidences = absl::flat_hash_map<HeritageKey, tarv_core::Confidence>;

std::vector<Row> rows(const tarv_activation::algo::Adjacency& adjacency, const Confidences& confidences,
                      NodeId start, HierarchyDirection direction, uint64_t max_depth);

absence::Answer<Implementor> implementors_with_live(const MergedGraph& graph, const answers::LiveSet& live,
                                                    std::string_view qname, HierarchyDirection direction,
                                                    bool transitive);

}  // namespace tarv_engine::implementors
