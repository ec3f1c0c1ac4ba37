#pragma once
// A node of the graph. It says which repository it belongs to, how sure the
// producer is of it and which cells it carries; its kind and qname live in the
// repository graph's id tables, not here.
#include <vector>

#include "core/src/cell.h"
#include "core/src/confidence.h"
#include "core/src/node_id.h"

namespace tarv_core {

struct Node {
  NodeId id;
  RepoId repo;
  Confidence confidence = Confidence::Strong;
  std::vector<Cell> cells;  // in attachment order; the order is significant

  // The first cell of `type` in list order, or null.
  const Cell* cell(CellTypeId type) const {
    for (const Cell& c : cells)
      if (c.cell_type == type) return &c;
    return nullptr;
  }

  friend bool operator==(const Node&, const Node&) = default;
};

}  // namespace tarv_core
