#pragma once
// SCHEMA_FIELDS: the body fields a contract operation or a message type
// declares, grouped in named sections ("request", "response:200",
// "payload", ...), each field a dotted path with a type text and a required
// flag. The contract extractors write it; the contract analyses compare two
// of them field by field. The form is a compact object:
// {"format":F,"<section>":[{"name":N,"type":T[,"required":true]},...],...
//  [,"truncated":true]} with a "reserved" array of strings allowed among the
// sections (protobuf).
#include <string>
#include <utility>
#include <vector>

#include "code-domain/src/cells/read.h"

namespace tarv_code_domain::cells {

struct SchemaField {
  std::string name;
  std::string type;
  bool required = false;
  friend bool operator==(const SchemaField&, const SchemaField&) = default;
};

struct SchemaFields {
  std::string format;
  std::vector<std::pair<std::string, std::vector<SchemaField>>> sections;  // in order
  std::vector<std::string> reserved;
  bool truncated = false;
  friend bool operator==(const SchemaFields&, const SchemaFields&) = default;
};

// Compact, members in the order above, standard JSON escapes.
std::string to_payload(const SchemaFields& f);
tarv_core::Cell to_cell(const SchemaFields& f);

// A JSON object with a string "format"; every other member holding an array
// is a section (its object items with string "name" and "type" are fields),
// "reserved" excepted; "truncated" true sets the flag.
template <>
std::optional<SchemaFields> read<SchemaFields>(const tarv_core::Cell& cell);

}  // namespace tarv_code_domain::cells
