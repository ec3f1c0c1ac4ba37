#pragma once
// Provenance of an asserted edge: who asserted it (the emitter), by which
// rule, and where the assertion can be checked. It travels as the JSON
// payload of the edge's EVIDENCE cell; readers always re-parse the cell, so a
// record changed after reading counts only once it is attached again.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "core/src/cell.h"
#include "core/src/edge.h"
#include "core/src/ids.h"
#include "core/src/node.h"
#include "core/src/node_id.h"

namespace tarv_code_domain::evidence {

// How the location of a record was obtained; the order is the in-memory tag.
enum class Basis : uint8_t { site, from_node, to_node, file, none };

std::string_view basis_name(Basis b);

// Where a node is: a non-empty file and maybe a 0-based line.
struct Location {
  std::string file;
  std::optional<uint32_t> line;
  bool operator==(const Location&) const = default;
};

// The end a record without a file takes its place from, as `Evidence::fill`
// chooses it, and the basis it leaves; told from the record's line and
// basis and from which ends have a location and a line, so that a caller
// holding places of its own need not spell them as texts.
enum class FillEnd : uint8_t { none, from, to };
struct FillChoice {
  FillEnd end = FillEnd::none;
  Basis basis = Basis::none;
};
FillChoice choose_fill(tarv_core::EdgeCategoryId category, std::optional<tarv_core::NodeKindId> to_kind, bool has_line,
                       Basis basis, bool from, bool from_has_line, bool to, bool to_has_line);

struct Evidence {
  std::string emitter;  // layer word, ':', name ("parser:go", "resolver:http")
  std::optional<std::string> rule;
  std::optional<std::string> file;  // repository-relative
  std::optional<uint32_t> line;     // 0-based; answers show it plus one
  Basis basis = Basis::none;

  Evidence() = default;
  explicit Evidence(std::string emitter_) : emitter(std::move(emitter_)) {}

  // The site the assertion was read at: file and line, basis `site`.
  Evidence& at(std::string_view site_file, uint32_t site_line) &;
  Evidence&& at(std::string_view site_file, uint32_t site_line) &&;
  // Sets the rule. (Named apart from the `rule` field it sets.)
  Evidence& with_rule(std::string_view r) &;
  Evidence&& with_rule(std::string_view r) &&;

  // The compact JSON payload: keys in field order, absent options left out.
  std::string to_json() const;
  // The EVIDENCE cell of this record.
  tarv_core::Cell to_cell() const;

  // The record of the first EVIDENCE cell; nothing when there is none, when
  // that cell holds bytes, or when it does not read as a record.
  static std::optional<Evidence> of(const tarv_core::Edge& edge);
  static std::optional<Evidence> of(std::span<const tarv_core::Cell> cells);
  static std::optional<Evidence> read(std::span<const tarv_core::Cell> cells);
  // One payload text, read as the cell readers do.
  static std::optional<Evidence> parse(std::string_view json);

  // Completes a missing location from the edge's end nodes: the target for
  // containment edges and client-side targets, the source otherwise, the
  // other side when the preferred one has no location.
  void fill(tarv_core::EdgeCategoryId category, std::optional<tarv_core::NodeKindId> to_kind,
            const std::optional<Location>& from, const std::optional<Location>& to);

  bool operator==(const Evidence&) const = default;
};

// Makes `ev` the one EVIDENCE cell of `cells`: it takes the place of the
// first one and any later ones are removed; appended when there is none.
void attach(tarv_core::EdgeCells& cells, const Evidence& ev);
void attach(std::vector<tarv_core::Cell>& cells, const Evidence& ev);

namespace detail {
inline bool has_evidence(std::span<const tarv_core::Cell> cells) {
  for (const auto& c : cells)
    if (c.cell_type == cell_type::EVIDENCE) return true;
  return false;
}
}  // namespace detail

// Gives every item without an EVIDENCE cell a copy of `ev`'s cell (built
// once); returns how many were stamped. Items are nodes or edges.
template <typename Item>
size_t stamp_missing_with(std::vector<Item>& items, const Evidence& ev) {
  std::optional<tarv_core::Cell> cell;
  size_t n = 0;
  for (auto& item : items) {
    if (detail::has_evidence(item.cells)) continue;
    if (!cell) cell = ev.to_cell();
    item.cells.push_back(*cell);
    ++n;
  }
  return n;
}

template <typename Item>
size_t stamp_missing(std::vector<Item>& items, std::string_view emitter) {
  return stamp_missing_with(items, Evidence(std::string(emitter)));
}

// A CALLS edge between two nodes of one file, with the evidence
// {"emitter":"parser:<language>","rule":"intra_file","line":N,"basis":"site"};
// the file is filled in later from the source node.
tarv_core::Edge intra_file_call(std::string_view language, tarv_core::NodeId from, tarv_core::NodeId to,
                                uint32_t line);

// A node's location: its first usable POSITION cell, else the span of an
// HTTP node's hit cell.
std::optional<Location> locate(std::span<const tarv_core::Cell> cells);

}  // namespace tarv_code_domain::evidence
