#pragma once
// Cells whose payload is plain text: CODE (a declaration's source), DOC,
// ACCESS_MODE ("read", "write", "read_write"). The text is the value, so the
// reader hands out a view of it.
#include <cstddef>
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
// The bytes of any payload, for codecs that copy payloads whole: a spelt
// one is spelt into `scratch` rather than kept spelt in the payload.
std::string_view payload_bytes(const tarv_core::CellPayload& payload, std::string& scratch);
// Replaces a cell's payload by `text`, keeping its kind.
void set_text(tarv_core::Cell& cell, std::string text);

// Where a payload that slices a shared file text lies in that text; none
// for a payload of its own or a spelt one. Writers that store a CODE cell
// as a place in its file read it here instead of comparing bytes.
struct SlicePlace {
  size_t offset = 0;
  size_t length = 0;
};
std::optional<SlicePlace> slice_place(const tarv_core::CellPayload& payload);

}  // namespace tarv_code_domain::cells
