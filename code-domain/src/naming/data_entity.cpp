#include "code-domain/src/naming/data_entity.h"

#include "code-domain/src/cells/entity_table.h"
#include "core/src/unicode.h"

namespace tarv_code_domain::data_entity {

tarv_core::Cell table_cell(std::string_view table, std::string_view orm) {
  return cells::to_cell(cells::EntityTable{std::string(orm), std::string(table)});
}

std::optional<std::string> table_of(std::span<const tarv_core::Cell> cells) {
  for (const auto& c : cells) {
    std::optional<cells::EntityTable> t = cells::read<cells::EntityTable>(c);
    if (!t) continue;
    std::string_view name = tarv_core::unicode::trim(t->table);
    if (!name.empty()) return std::string(name);
  }
  return std::nullopt;
}

}  // namespace tarv_code_domain::data_entity
