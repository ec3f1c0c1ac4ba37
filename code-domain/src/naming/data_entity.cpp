#include "code-domain/src/naming/data_entity.h"

#include "code-domain/src/cell_type.h"
#include "core/src/json_reader.h"
#include "core/src/json_writer.h"
#include "core/src/unicode.h"

namespace tarv_code_domain::data_entity {

tarv_core::Cell table_cell(std::string_view table, std::string_view orm) {
  tarv_core::json::Writer w;
  w.begin_object().member("orm", orm).member("table", table).end_object();
  return tarv_core::Cell{cell_type::CODE, tarv_core::CellPayload::json(w.take())};
}

std::optional<std::string> table_of(std::span<const tarv_core::Cell> cells) {
  for (const auto& c : cells) {
    if (c.cell_type != cell_type::CODE || !c.payload.is_json()) continue;
    auto doc = tarv_core::json::parse(c.payload.data);
    if (!doc) continue;
    const auto* t = doc->find("table");
    if (!t || !t->is_string()) continue;
    std::string_view name = tarv_core::unicode::trim(t->text);
    if (!name.empty()) return std::string(name);
  }
  return std::nullopt;
}

}  // namespace tarv_code_domain::data_entity
