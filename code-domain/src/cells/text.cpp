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

std::string_view payload_bytes(const tarv_core::CellPayload& payload, std::string& scratch) {
  return payload.view_in(scratch);
}

void set_text(tarv_core::Cell& cell, std::string text) { cell.payload.assign(text); }

std::optional<SlicePlace> slice_place(const tarv_core::CellPayload& payload) {
  const std::string* file = payload.shared_text();
  if (!file) return std::nullopt;
  const std::string_view bytes = payload.view();
  return SlicePlace{static_cast<size_t>(bytes.data() - file->data()), bytes.size()};
}

}  // namespace tarv_code_domain::cells
