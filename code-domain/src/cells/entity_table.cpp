#include "code-domain/src/cells/entity_table.h"

#include "code-domain/src/cell_type.h"
#include "core/src/json_reader.h"
#include "core/src/json_writer.h"

namespace tarv_code_domain::cells {

std::string to_payload(const EntityTable& t) {
  tarv_core::json::Writer w;
  w.begin_object().member("orm", t.orm).member("table", t.table).end_object();
  return w.take();
}

tarv_core::Cell to_cell(const EntityTable& t) {
  return tarv_core::Cell{cell_type::CODE, tarv_core::CellPayload::json(to_payload(t))};
}

template <>
std::optional<EntityTable> read<EntityTable>(const tarv_core::Cell& cell) {
  if (cell.cell_type != cell_type::CODE || !cell.payload.is_json()) return std::nullopt;
  auto doc = tarv_core::json::parse(cell.payload.view());
  if (!doc) return std::nullopt;
  const auto* table = doc->find("table");
  if (!table || !table->is_string()) return std::nullopt;
  EntityTable out;
  out.table = table->text;
  if (const auto* orm = doc->find("orm"); orm && orm->is_string()) out.orm = orm->text;
  return out;
}

}  // namespace tarv_code_domain::cells
