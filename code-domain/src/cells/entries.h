#pragma once
// CONSTRAINT, DECISION and CONV payloads: a JSON array of entry objects,
// written in canonical form by the entries module and merged there; the
// entries themselves are validated by that module, so the reader hands out
// the parsed elements.
#include <optional>
#include <vector>

#include "core/src/cell.h"
#include "core/src/json_reader.h"

namespace tarv_code_domain::cells {

// The elements of a JSON payload holding an array; none for a text or bytes
// payload or any other JSON value.
std::optional<std::vector<tarv_core::json::Value>> entry_items(const tarv_core::CellPayload& payload);

}  // namespace tarv_code_domain::cells
