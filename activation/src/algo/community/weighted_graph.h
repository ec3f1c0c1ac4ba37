#pragma once
// The undirected, integer-weighted graph that community detection and
// minimum cuts run on: dense node numbers, one merged weight per unordered
// pair, loop weights and strengths, all in compressed rows. Weights are
// unsigned 64-bit and every sum saturates, so gains can be compared exactly.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "activation/src/algo/adjacency.h"
#include "activation/src/algo/checked.h"
#include "activation/src/algo/graph_source.h"

namespace tarv_activation::algo::community {

struct WeightedEntry {
  uint32_t neighbour;
  uint64_t weight;

  friend bool operator==(const WeightedEntry&, const WeightedEntry&) = default;
};

struct WeightedPair {
  uint32_t a;
  uint32_t b;
  uint64_t weight;
};

using CategoryWeight = std::pair<tarv_core::EdgeCategoryId, uint32_t>;

inline uint64_t sat_add(uint64_t a, uint64_t b) {
  uint64_t s = a + b;
  return s < a ? UINT64_MAX : s;
}
inline uint64_t sat_double(uint64_t a) { return sat_add(a, a); }
inline uint64_t sat_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

struct WeightedGraph {
  std::vector<tarv_core::NodeId> ids;  // ascending
  std::vector<uint32_t> offsets{0};
  std::vector<WeightedEntry> entries;
  std::vector<uint64_t> self_loops;  // twice the loop weight
  std::vector<uint64_t> strength;
  uint64_t total = 0;  // twice the total edge weight

  uint32_t node_count() const { return static_cast<uint32_t>(ids.size()); }
  // Unchecked run for the library's own loops.
  std::span<const WeightedEntry> run(uint32_t i) const {
    return {entries.data() + offsets[i], entries.data() + offsets[i + 1]};
  }
};

// Prints the index-limit line (always) and returns the empty graph.
WeightedGraph over_limit(std::string_view noun);

// Sorted by category; the first entry of a category wins, then zero weights go.
std::vector<CategoryWeight> weight_table(std::vector<CategoryWeight> list);

WeightedGraph assemble(std::vector<tarv_core::NodeId> ids, std::vector<WeightedPair> pairs, uint64_t limit);
WeightedGraph assemble_with(std::vector<tarv_core::NodeId> ids, std::vector<WeightedPair> pairs,
                            std::vector<uint64_t> loops, uint64_t limit);

WeightedGraph from_pairs(uint64_t n, std::span<const WeightedPair> pairs);
// The graph `from_source` builds over the view whose nodes are 0..n-1 and
// whose edges are `edges`, read straight from the edge list without an
// adjacency index in between.
WeightedGraph from_dense_edges(uint64_t n, std::span<const tarv_core::Edge> edges, std::vector<CategoryWeight> weights);
// An edge between nodes numbered 0..n-1, as `from_dense_edges` reads it.
struct DenseEdge {
  uint32_t from;
  uint32_t to;
  tarv_core::EdgeCategoryId category;
};
WeightedGraph from_dense_edges(uint64_t n, std::span<const DenseEdge> edges, std::vector<CategoryWeight> weights);
WeightedGraph quotient(const WeightedGraph& g, std::span<const uint32_t> partition, uint64_t k);

// A node's run; a number outside the graph is an internal error.
Checked<std::span<const WeightedEntry>> neighbours(const WeightedGraph& g, uint32_t i);
std::optional<uint32_t> index_of(const WeightedGraph& g, tarv_core::NodeId id);

namespace detail {
WeightedGraph from_adjacency(const Adjacency& adj, const std::vector<CategoryWeight>& table);
}

// A directed, categorised view folded into the weighted graph: category
// weights from the table, direction dropped, parallel edges summed.
template <GraphSource G>
WeightedGraph from_source(const G& view, std::vector<CategoryWeight> weights) {
  auto table = weight_table(std::move(weights));
  std::vector<tarv_core::EdgeCategoryId> cats;
  cats.reserve(table.size());
  for (const auto& [c, w] : table) cats.push_back(c);
  Adjacency adj = Adjacency::build_capped(view, CategorySet::of(std::move(cats)), kIndexLimit);
  return detail::from_adjacency(adj, table);
}

}  // namespace tarv_activation::algo::community
