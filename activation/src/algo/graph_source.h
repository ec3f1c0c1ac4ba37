#pragma once
// What a graph must offer an algorithm: its node ids and its edges.
//
// A view is any type with `node_ids()` (a fresh list; order as the view
// defines it, duplicates allowed) and `edges()` (a range of `const Edge&`,
// valid while the view lives). The merged graph, the analyses' small graphs
// and the tests' vector-backed graphs all satisfy it; algorithms are
// templates over the concept, so no view pays for virtual dispatch per edge.
#include <concepts>
#include <ranges>
#include <span>
#include <vector>

#include "core/src/edge.h"
#include "core/src/node_id.h"

namespace tarv_activation::algo {

template <typename G>
concept GraphSource = requires(const G& g) {
  { g.node_ids() } -> std::convertible_to<std::vector<tarv_core::NodeId>>;
  requires std::ranges::input_range<decltype(g.edges())>;
  requires std::convertible_to<std::ranges::range_reference_t<decltype(g.edges())>, const tarv_core::Edge&>;
};

// The simplest view: borrowed lists of node ids and edges.
struct ListSource {
  std::span<const tarv_core::NodeId> nodes;
  std::span<const tarv_core::Edge> edge_list;

  std::vector<tarv_core::NodeId> node_ids() const { return {nodes.begin(), nodes.end()}; }
  std::span<const tarv_core::Edge> edges() const { return edge_list; }
};

}  // namespace tarv_activation::algo
