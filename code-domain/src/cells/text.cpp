#include "code-domain/src/cells/text.h"

namespace tarv_code_domain::cells {

tarv_core::Cell text_cell(tarv_core::CellTypeId type, std::string text) {
  return tarv_core::Cell{type, tarv_core::CellPayload::text(std::move(text))};
}

std::optional<std::string_view> text_of(const tarv_core::Cell& cell) {
  if (!cell.payload.is_text()) return std::nullopt;
  return std::string_view(cell.payload.view());
}

std::optional<std::string_view> stored_text(const tarv_core::Cell& cell) {
  if (cell.payload.is_bytes()) return std::nullopt;
  return std::string_view(cell.payload.view());
}

void set_text(tarv_core::Cell& cell, std::string text) { cell.payload.set(std::move(text)); }

}  // namespace tarv_code_domain::cells
