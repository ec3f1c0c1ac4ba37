#pragma once
// Cells whose payload is plain text: CODE (a declaration's source), DOC,
// ACCESS_MODE ("read", "write", "read_write"). The text is the value, so the
// reader hands out a view of it.
#include <optional>
#include <string>
#include <string_view>

#include "core/src/cell.h"

namespace tarv_code_domain::cells {

tarv_core::Cell text_cell(tarv_core::CellTypeId type, std::string text);

// The text of a Text payload; none for JSON or bytes.
std::optional<std::string_view> text_of(const tarv_core::Cell& cell);
// The text of a Text or JSON payload, as stored; none for bytes.
std::optional<std::string_view> stored_text(const tarv_core::Cell& cell);
// Replaces a cell's payload by `text`, keeping its kind.
void set_text(tarv_core::Cell& cell, std::string text);

}  // namespace tarv_code_domain::cells
