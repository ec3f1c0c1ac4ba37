#include "doc/src/entity_cells.h"

#include "code-domain/src/cell_type.h"
#include "code-domain/src/naming/secret_names.h"
#include "core/src/unicode.h"
#include "doc/src/position.h"

namespace tarv_doc {

namespace cell_type = tarv_code_domain::cell_type;
using tarv_core::Cell;
using tarv_core::CellPayload;

namespace {

thread_local const tarv_core::SharedText* tl_shared = nullptr;

// CODE `code`, bytes [b, b + size) of `source`, as a slice of the file the
// thread parses when `source` is its text, and when the build's sharing
// would slice it at the same place: that sharing takes the first copy of
// the code that starts on the code's first line, so a copy starting earlier
// on that line (a repeated short declaration) keeps the text owned, and the
// sharing decides as before.
std::optional<CellPayload> code_slice(std::string_view source, uint32_t b, std::string_view code) {
  const tarv_core::SharedText* file = tl_shared;
  if (!file || !*file || (*file)->data() != source.data() || (*file)->size() != source.size()) return std::nullopt;
  if (code.size() != source.size()) {
    const size_t line = source.rfind('\n', b == 0 ? 0 : b - 1);
    const size_t from = line == std::string_view::npos || b == 0 ? 0 : line + 1;
    if (from < b && source.substr(from, b - from + code.size() - 1).find(code) != std::string_view::npos)
      return std::nullopt;
  }
  return CellPayload::slice(tarv_core::PayloadKind::Text, *file, b, code.size());
}

}  // namespace

SharedSourceScope::SharedSourceScope(const tarv_core::SharedText& file) : saved_(tl_shared) { tl_shared = &file; }

SharedSourceScope::~SharedSourceScope() { tl_shared = saved_; }

std::vector<Cell> entity_cells(tarv_ts::Node first, tarv_ts::Node last, std::string_view source,
                               std::string_view path, std::optional<std::string> doc, tarv_ts::Node redacted_value) {
  std::string_view code;
  uint32_t b = first.start_byte(), e = last.end_byte();
  if (b <= e && e <= source.size()) {
    code = source.substr(b, e - b);
    if (!tarv_core::unicode::is_valid_utf8(code)) code = {};
  }
  std::optional<CellPayload> code_payload;
  std::string text;
  uint32_t vb = redacted_value.is_null() ? 0 : redacted_value.start_byte();
  uint32_t ve = redacted_value.is_null() ? 0 : redacted_value.end_byte();
  if (!code.empty() && !redacted_value.is_null() && b <= vb && vb <= ve && ve <= e) {
    text.reserve(code.size() - (ve - vb) + tarv_code_domain::kRedacted.size());
    text.append(code.substr(0, vb - b)).append(tarv_code_domain::kRedacted).append(code.substr(ve - b));
  } else if (!code.empty()) {
    code_payload = code_slice(source, b, code);
    if (!code_payload) text = code;
  }
  std::vector<Cell> cells;
  cells.reserve(3);
  cells.push_back(Cell{cell_type::CODE, code_payload ? std::move(*code_payload) : CellPayload::text(std::move(text))});
  cells.push_back(Cell{cell_type::POSITION, CellPayload::json(position_json_span(first, last, path))});
  if (doc) cells.push_back(Cell{cell_type::DOC, CellPayload::text(std::move(*doc))});
  return cells;
}

}  // namespace tarv_doc
