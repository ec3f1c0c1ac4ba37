#pragma once
// The table a DATA_ENTITY node maps to, carried as a CODE cell so that the
// database resolver can pair entities of different services by table name.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/src/cell.h"

namespace tarv_code_domain::data_entity {

// CODE cell {"orm":<orm>,"table":<table>}, both texts as given.
tarv_core::Cell table_cell(std::string_view table, std::string_view orm);

// The trimmed "table" of the first CODE cell whose JSON payload names a
// non-blank one.
std::optional<std::string> table_of(std::span<const tarv_core::Cell> cells);

}  // namespace tarv_code_domain::data_entity
