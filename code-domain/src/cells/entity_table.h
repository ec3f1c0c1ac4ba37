#pragma once
// The table a DATA_ENTITY node maps to: a CODE cell {"orm","table"} written
// by the ORM readers of the language parsers and read by the database
// resolver, which pairs entities of different services by table name.
#include <optional>
#include <string>

#include "code-domain/src/cells/read.h"

namespace tarv_code_domain::cells {

struct EntityTable {
  std::string orm;
  std::string table;
  friend bool operator==(const EntityTable&, const EntityTable&) = default;
};

// {"orm":...,"table":...}, both texts as given, standard escapes.
std::string to_payload(const EntityTable& t);
tarv_core::Cell to_cell(const EntityTable& t);

// A CODE cell whose JSON payload is one JSON document with a string "table";
// "orm" is empty unless it is a string. Unknown members are skipped.
template <>
std::optional<EntityTable> read<EntityTable>(const tarv_core::Cell& cell);

}  // namespace tarv_code_domain::cells
