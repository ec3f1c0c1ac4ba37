#pragma once
// The difference between two versions of a graph: nodes added, removed,
// changed or moved, edges added, removed or changed in confidence. Moves
// supplied by the caller carry nodes (and their edges) across id changes.
#include <compare>
#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/src/confidence.h"
#include "core/src/edge.h"
#include "core/src/node.h"

namespace tarv_activation::algo::delta {

// An edge's identity across versions: from, to, category, in that order.
struct EdgeKey {
  tarv_core::NodeId from;
  tarv_core::NodeId to;
  tarv_core::EdgeCategoryId category = 0;

  static std::strong_ordering cmp(const EdgeKey& a, const EdgeKey& b) {
    if (auto c = a.from <=> b.from; c != 0) return c;
    if (auto c = a.to <=> b.to; c != 0) return c;
    return a.category <=> b.category;
  }
  friend std::strong_ordering operator<=>(const EdgeKey& a, const EdgeKey& b) { return cmp(a, b); }
  friend bool operator==(const EdgeKey&, const EdgeKey&) = default;
};

// One version, borrowed from a graph the caller owns.
struct DeltaSide {
  std::vector<const tarv_core::Node*> nodes;
  std::vector<const tarv_core::Edge*> edges;
};

using Move = std::pair<tarv_core::NodeId, tarv_core::NodeId>;  // old, new

struct DeltaOptions {
  std::span<const tarv_core::CellTypeId> cells;  // cell types whose text is a node's content
  std::span<const Move> moves;
};

struct EdgeChange {
  EdgeKey key;
  tarv_core::Confidence before;
  tarv_core::Confidence after;

  friend bool operator==(const EdgeChange&, const EdgeChange&) = default;
};

struct GraphDelta {
  std::vector<tarv_core::NodeId> added;
  std::vector<tarv_core::NodeId> removed;
  std::vector<tarv_core::NodeId> changed;
  std::vector<Move> moved;
  std::vector<EdgeKey> edges_added;
  std::vector<EdgeKey> edges_removed;
  std::vector<EdgeChange> edges_changed;
  uint64_t ignored_moves = 0;
};

using Content = std::vector<std::pair<tarv_core::CellTypeId, std::string_view>>;

// Nodes with their content, sorted by id, each id once.
using NodeContents = std::vector<std::pair<tarv_core::NodeId, Content>>;

// Every node's content: its text cells of the selected types, sorted, each
// (type, text) once; nodes listed twice pool their cells.
NodeContents content(std::span<const tarv_core::Node* const> nodes, std::span<const tarv_core::CellTypeId> cell_types);

// A node's content in `contents`, or null.
const Content* content_of(const NodeContents& contents, tarv_core::NodeId id);

GraphDelta graph_delta(const DeltaSide& before, const DeltaSide& after, const DeltaOptions& options);

}  // namespace tarv_activation::algo::delta
