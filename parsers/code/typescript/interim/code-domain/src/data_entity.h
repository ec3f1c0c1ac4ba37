#pragma once
// Interim stand-in until the shared data-entity naming lands.
#include "code-domain/src/cell_type.h"
#include "core/src/cell.h"
#include "core/src/json_writer.h"

namespace tarv_code_domain::data_entity {
inline tarv_core::Cell table_cell(std::string_view table, std::string_view orm) {
  tarv_core::json::Writer w;
  w.begin_object().member("orm", orm).member("table", table).end_object();
  return {cell_type::CODE, tarv_core::CellPayload::json(w.take())};
}
}  // namespace tarv_code_domain::data_entity
