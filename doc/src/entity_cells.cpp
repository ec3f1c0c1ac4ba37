#include "doc/src/entity_cells.h"

#include "code-domain/src/cell_type.h"
#include "code-domain/src/naming/secret_names.h"
#include "core/src/unicode.h"
#include "doc/src/position.h"

namespace tarv_doc {

namespace cell_type = tarv_code_domain::cell_type;
using tarv_core::Cell;
using tarv_core::CellPayload;

std::vector<Cell> entity_cells(tarv_ts::Node first, tarv_ts::Node last, std::string_view source,
                               std::string_view path, std::optional<std::string> doc, tarv_ts::Node redacted_value) {
  std::string_view code;
  uint32_t b = first.start_byte(), e = last.end_byte();
  if (b <= e && e <= source.size()) {
    code = source.substr(b, e - b);
    if (!tarv_core::unicode::is_valid_utf8(code)) code = {};
  }
  std::string text;
  uint32_t vb = redacted_value.is_null() ? 0 : redacted_value.start_byte();
  uint32_t ve = redacted_value.is_null() ? 0 : redacted_value.end_byte();
  if (!code.empty() && !redacted_value.is_null() && b <= vb && vb <= ve && ve <= e) {
    text.reserve(code.size() - (ve - vb) + tarv_code_domain::kRedacted.size());
    text.append(code.substr(0, vb - b)).append(tarv_code_domain::kRedacted).append(code.substr(ve - b));
  } else {
    text = code;
  }
  std::vector<Cell> cells;
  cells.reserve(3);
  cells.push_back(Cell{cell_type::CODE, CellPayload::text(std::move(text))});
  cells.push_back(Cell{cell_type::POSITION, CellPayload::json(position_json_span(first, last, path))});
  if (doc) cells.push_back(Cell{cell_type::DOC, CellPayload::text(std::move(*doc))});
  return cells;
}

}  // namespace tarv_doc
