#pragma once
// A small vector-backed graph view for the algorithm tests. Node ids are the
// numbers the tests name them by.
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "core/src/edge.h"
#include "core/src/node_id.h"

namespace tarv_activation::testing {

inline tarv_core::NodeId id(uint64_t v) { return tarv_core::NodeId(v); }

inline tarv_core::Edge edge(uint64_t from, uint64_t to, tarv_core::EdgeCategoryId category = 4,
                            tarv_core::Confidence confidence = tarv_core::Confidence::Strong) {
  tarv_core::Edge e;
  e.from = id(from);
  e.to = id(to);
  e.category = category;
  e.confidence = confidence;
  return e;
}

struct TestGraph {
  std::vector<tarv_core::NodeId> nodes;
  std::vector<tarv_core::Edge> edge_list;

  TestGraph() = default;
  TestGraph(std::initializer_list<uint64_t> ns, std::initializer_list<tarv_core::Edge> es) : edge_list(es) {
    for (uint64_t n : ns) nodes.push_back(id(n));
  }

  std::vector<tarv_core::NodeId> node_ids() const { return nodes; }
  std::span<const tarv_core::Edge> edges() const { return edge_list; }
};

inline std::vector<tarv_core::NodeId> ids(std::initializer_list<uint64_t> vs) {
  std::vector<tarv_core::NodeId> out;
  for (uint64_t v : vs) out.push_back(id(v));
  return out;
}

}  // namespace tarv_activation::testing
