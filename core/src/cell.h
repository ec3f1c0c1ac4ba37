#pragma once
// Cells: the typed pieces of data that hang on nodes and edges.
//
// A payload is one of three variants; all three keep their content in one
// owned byte string, so copying, comparing and encoding need no dispatch on
// the variant beyond its ordinal.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/src/ids.h"

namespace tarv_core {

// Variant of a cell payload; the value is the ordinal the encodings store and
// the canonical order compares.
enum class PayloadKind : uint8_t { Text = 0, Json = 1, Bytes = 2 };

inline constexpr uint32_t kPayloadKindCount = 3;

struct CellPayload {
  PayloadKind kind = PayloadKind::Text;
  // UTF-8 for Text and Json (Json holds one JSON document); any bytes for Bytes.
  std::string data;

  static CellPayload text(std::string s) { return {PayloadKind::Text, std::move(s)}; }
  static CellPayload json(std::string s) { return {PayloadKind::Json, std::move(s)}; }
  static CellPayload bytes(std::string b) { return {PayloadKind::Bytes, std::move(b)}; }

  bool is_text() const { return kind == PayloadKind::Text; }
  bool is_json() const { return kind == PayloadKind::Json; }
  bool is_bytes() const { return kind == PayloadKind::Bytes; }

  friend bool operator==(const CellPayload&, const CellPayload&) = default;
  // Variant ordinal, then the bytes as unsigned bytes (a prefix sorts first).
  friend std::strong_ordering operator<=>(const CellPayload& a, const CellPayload& b) {
    if (a.kind != b.kind) return a.kind <=> b.kind;
    return a.data.compare(b.data) <=> 0;
  }
  template <typename H>
  friend H AbslHashValue(H h, const CellPayload& p) {
    return H::combine(std::move(h), static_cast<uint8_t>(p.kind), p.data);
  }
};

struct Cell {
  CellTypeId cell_type;
  CellPayload payload;

  friend bool operator==(const Cell&, const Cell&) = default;
  // Cell type, then payload: the order cells compare in within the canonical
  // edge order.
  friend std::strong_ordering operator<=>(const Cell& a, const Cell& b) {
    if (a.cell_type != b.cell_type) return a.cell_type <=> b.cell_type;
    return a.payload <=> b.payload;
  }
  template <typename H>
  friend H AbslHashValue(H h, const Cell& c) {
    return H::combine(std::move(h), c.cell_type, c.payload);
  }
};

// Hash of a cell consistent with equality; `seed` chains it into a record's hash.
size_t hash_cell(const Cell& c, size_t seed = 0);

}  // namespace tarv_core

template <>
struct std::hash<tarv_core::Cell> {
  size_t operator()(const tarv_core::Cell& c) const noexcept { return tarv_core::hash_cell(c); }
};
