#pragma once
// Degree counts per node and category, and HITS hub and authority scores,
// for the hub ranking.
#include <cstdint>
#include <span>
#include <vector>

#include "activation/src/algo/adjacency.h"

namespace tarv_activation::algo::hubs {

struct DegreeRow {
  uint32_t node;
  uint32_t category;
  uint32_t out;
  uint32_t in;

  friend bool operator==(const DegreeRow&, const DegreeRow&) = default;
};

// Counts restricted to one category set. `rows` is sorted by node, then
// category, one row per (node, category) with a counted edge.
struct DegreeTable {
  std::vector<uint32_t> out_degree;
  std::vector<uint32_t> in_degree;
  std::vector<DegreeRow> rows;

  // The rows of one node number (possibly none).
  std::span<const DegreeRow> of(uint32_t node) const;
};

struct Hits {
  std::vector<double> hub;
  std::vector<double> authority;
  uint32_t rounds = 0;
};

DegreeTable degree_table(const Adjacency& adj, const CategorySet& categories);
Hits hits(const Adjacency& adj, uint32_t rounds);

}  // namespace tarv_activation::algo::hubs
