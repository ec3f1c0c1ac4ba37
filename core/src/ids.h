#pragma once
// Ids of the graph's three name tables: node kinds, edge categories and cell
// types. Each is a number that travels unchanged through every record and
// encoding (ids outside a table included), but each table has its own type,
// so a node kind passed where a cell type is expected does not compile. A
// plain number still converts in (the tables and the encodings are numbers);
// an id never converts out except through `value`.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <utility>

#include <fmt/format.h>

namespace tarv_core {

template <class Table>
struct TableId {
  uint32_t value = 0;

  constexpr TableId() = default;
  constexpr TableId(uint32_t v) : value(v) {}  // NOLINT: numbers convert in

  friend constexpr bool operator==(TableId, TableId) = default;
  friend constexpr auto operator<=>(TableId, TableId) = default;
  friend std::ostream& operator<<(std::ostream& os, TableId id) { return os << id.value; }
  template <typename H>
  friend H AbslHashValue(H h, TableId id) {
    return H::combine(std::move(h), id.value);
  }
};

struct NodeKindTable;
struct EdgeCategoryTable;
struct CellTypeTable;

using NodeKindId = TableId<NodeKindTable>;
using EdgeCategoryId = TableId<EdgeCategoryTable>;
using CellTypeId = TableId<CellTypeTable>;

}  // namespace tarv_core

template <class Table>
struct std::hash<tarv_core::TableId<Table>> {
  size_t operator()(tarv_core::TableId<Table> id) const noexcept { return std::hash<uint32_t>{}(id.value); }
};

// Formatted as the plain number, as messages and JSON show ids.
template <class Table>
struct fmt::formatter<tarv_core::TableId<Table>> : fmt::formatter<uint32_t> {
  template <typename Ctx>
  auto format(tarv_core::TableId<Table> id, Ctx& ctx) const {
    return fmt::formatter<uint32_t>::format(id.value, ctx);
  }
};
