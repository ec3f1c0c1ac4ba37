#pragma once
// EVIDENCE: the provenance record of an asserted edge, a compact object
// {"emitter","rule","file","line","basis"} with absent options left out. The
// record itself is `evidence::Evidence`; this is its payload. Most records on
// a large graph are read and rewritten once each by the evidence pass, so
// besides the full reader there is a view that reads the writer's own
// spelling in place and a writer that shares the template of its
// neighbours' records.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "code-domain/src/cells/read.h"
#include "code-domain/src/evidence.h"
#include "core/src/json_writer.h"

namespace tarv_code_domain::cells {

using evidence::Evidence;

// Members in field order, absent options left out, standard JSON escapes.
std::string to_payload(const Evidence& ev);
// A spelt cell: records that differ only in their line share one template.
tarv_core::Cell to_cell(const Evidence& ev);
// The payload of an EVIDENCE cell for its JSON text, spelt around its line.
tarv_core::CellPayload evidence_payload(std::string_view json);

// The EVIDENCE cells of one emitter, rule and file at many site lines (basis
// "site"), the same as `to_cell` makes them: the record is written once and
// each cell only puts its line into the shared template.
class SiteEvidence {
 public:
  SiteEvidence(std::string_view emitter, std::optional<std::string_view> rule,
               std::optional<std::string_view> file = std::nullopt);
  tarv_core::Cell at(uint32_t line) const;
  // Whether this writes the records of `ev` (its line and basis aside).
  bool writes(const Evidence& ev) const;

 private:
  std::string emitter_;
  std::optional<std::string> rule_, file_;
  tarv_core::SharedText tmpl_;  // the record without its line's digits
  uint32_t hole_ = 0;           // where the line goes in `tmpl_`
};

// An EVIDENCE cell whose text or JSON payload reads as a record: an object
// with a string "emitter", optional string "rule" and "file", an optional
// u32 "line" and a known "basis" (none when absent), unknown members skipped
// and a member given twice refused; or an array of those fields in order.
// None for bytes and for cells of another type.
template <>
std::optional<Evidence> read<Evidence>(const tarv_core::Cell& cell);
// The same reader over one payload text.
std::optional<Evidence> read_evidence(std::string_view payload);

// A record read without copying: the texts point into the cell's payload.
struct EvidenceView {
  std::string_view emitter;
  std::optional<std::string_view> rule;
  std::optional<std::string_view> file;
  std::optional<uint32_t> line;
  evidence::Basis basis = evidence::Basis::none;
};

// Reads an EVIDENCE payload spelt exactly as `to_payload` writes it, with
// every text plain printable ASCII, in place; none for anything else, which
// `read<Evidence>` then handles. What it accepts that reader reads the same
// way.
std::optional<EvidenceView> read_view(const tarv_core::Cell& cell);
// Whether the one hole of a spelt EVIDENCE payload, read as `view`, is its
// line: a record spells "line": once, so a hole right after it is the
// line's and any other hole is not.
bool line_is_only_hole(const tarv_core::CellPayload& payload, const EvidenceView& view);
// A spelt EVIDENCE record read once for all the records spelt on its
// template: the record, its texts in the template, and the place of its
// hole when it has one, which is then its line. None for a payload
// `read_view` does not read, or with a hole that is not the line's.
struct LineTemplate {
  EvidenceView view;
  uint32_t holes = 0;  // 0 or 1
  uint32_t at = 0;     // the line's place, with a hole
};
std::optional<LineTemplate> read_line_template(const tarv_core::Cell& cell);
// Makes `rec`, spelt as `to_payload` spells it, the cell's JSON payload
// (spelt around its line); `scratch` holds the text on the way (`rec` may
// point into the payload being replaced).
void write_view(tarv_core::Cell& cell, const EvidenceView& rec, tarv_core::json::Writer& scratch);
// The template `write_view` spells `rec` on, left in `scratch`: the
// payload's text with the line's digits cut out; the place of its one hole
// (0 without a line). Nothing when `write_view` would not spell `rec` on a
// template.
std::optional<uint32_t> view_template(const EvidenceView& rec, tarv_core::json::Writer& scratch);

}  // namespace tarv_code_domain::cells
