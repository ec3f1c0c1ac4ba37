#pragma once
// An edge of the graph, with the canonical total order that every sorted edge
// list (cross edges, layouts) follows.
//
// Whole edges, cells included, are set members: two edges that differ in one
// cell, or only in the order of their cells, are different edges. Equality,
// hashing and the canonical order all cover every field for that reason.
#include <compare>
#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "core/src/cell.h"
#include "core/src/confidence.h"
#include "core/src/node_id.h"

namespace tarv_core {

// The cells of an edge. Nearly every edge carries exactly one, so the first
// is held inside the edge itself and only a longer list takes a heap block.
class EdgeCells : public absl::InlinedVector<Cell, 1> {
  using List = absl::InlinedVector<Cell, 1>;

 public:
  using List::List;
  EdgeCells() = default;
  EdgeCells(const EdgeCells&) = default;
  EdgeCells(EdgeCells&&) noexcept = default;
  EdgeCells& operator=(const EdgeCells&) = default;
  // Edge lists are filled by moving edges over default ones, by the million:
  // a move into place is cheaper than the list's general assignment.
  EdgeCells& operator=(EdgeCells&& o) noexcept {
    if (this != &o) {
      this->~EdgeCells();
      new (this) EdgeCells(std::move(o));
    }
    return *this;
  }
};

struct Edge {
  NodeId from;
  NodeId to;
  EdgeCategoryId category;
  Confidence confidence = Confidence::Strong;
  EdgeCells cells;  // in attachment order; the order is significant

  // The first cell of `type` in list order, or null.
  const Cell* cell(CellTypeId type) const {
    for (const Cell& c : cells)
      if (c.cell_type == type) return &c;
    return nullptr;
  }

  // Appends `c` (never replacing a cell of the same type) and hands the edge
  // back, so an edge can be built in one expression.
  Edge with_cell(Cell c) && {
    cells.push_back(std::move(c));
    return std::move(*this);
  }
  Edge with_cell(Cell c) const& {
    Edge e = *this;
    e.cells.push_back(std::move(c));
    return e;
  }

  friend bool operator==(const Edge&, const Edge&) = default;
  template <typename H>
  friend H AbslHashValue(H h, const Edge& e) {
    h = H::combine(std::move(h), e.from, e.to, e.category, static_cast<uint8_t>(e.confidence));
    return H::combine_contiguous(std::move(h), e.cells.data(), e.cells.size());
  }
};

// Edge lists grow by moving their records: a move that may throw would make
// them copy every cell instead.
static_assert(std::is_nothrow_move_constructible_v<Edge>);

// The canonical order: from, to, category, confidence ordinal, then the cell
// lists lexicographically (cell type, payload ordinal, payload bytes; a prefix
// list sorts first). Equal under this order means equal in every field, so any
// sort gives the same sequence.
std::strong_ordering canonical_edge_cmp(const Edge& a, const Edge& b);

// `canonical_edge_cmp(a, b) < 0`, for std::sort.
struct CanonicalEdgeLess {
  bool operator()(const Edge& a, const Edge& b) const { return canonical_edge_cmp(a, b) < 0; }
};

size_t hash_edge(const Edge& e);

}  // namespace tarv_core

template <>
struct std::hash<tarv_core::Edge> {
  size_t operator()(const tarv_core::Edge& e) const noexcept { return tarv_core::hash_edge(e); }
};
