#pragma once
// Contract holders and their declared fields. The build records every
// declared message schema on a MESSAGE_TYPE node and every declared API
// operation on a DOC_SECTION node marked with a contract ORIGIN, each with its
// fields in a SCHEMA_FIELDS document. The contract analyses never read the
// contract files again: they gather those nodes into holders and parse a
// holder's fields on demand, so a holder nobody compares costs one copy.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/src/json_reader.h"
#include "core/src/node_id.h"
#include "graph/src/merged.h"
#include "graph/src/view.h"

namespace tarv_engine::contract_fields {

using tarv_core::NodeId;
using tarv_core::RepoId;
using tarv_graph::merged::MergedGraph;

// One declared field of a section, as the field document writes it.
struct Field {
  std::optional<uint64_t> number;
  std::string name;
  std::optional<std::string> type;
  bool repeated = false;
  bool required = false;
  bool has_default = false;

  // None for an item that is not an object with a string "name".
  static std::optional<Field> parse(const tarv_core::json::Value& item);
};

using FieldList = std::vector<Field>;

struct Schema {
  std::string format;
  std::map<std::string, FieldList> sections;  // ascending names
  std::vector<std::string> reserved;
  bool truncated = false;

  // The section's fields, or nullptr.
  const FieldList* section(std::string_view name) const;
};

// Why a holder has no schema.
enum class SchemaError { NoFields, Conflicting, Unparsable };

using SchemaResult = std::variant<Schema, SchemaError>;

struct Holder {
  NodeId id;
  std::string qname;
  std::vector<std::string> payloads;                   // distinct field documents, in order met
  std::optional<tarv_core::json::Value> provenance;    // the contract ORIGIN object
  RepoId repo;
  bool is_message = false;

  SchemaResult schema() const;
  // The schema's format, else the provenance's "source", else empty.
  std::string format() const;
  // A string member of the provenance, or nullptr.
  const std::string* meta(std::string_view key) const;
};

using Holders = std::map<NodeId, Holder>;

// Every MESSAGE_TYPE node, and every DOC_SECTION node whose first readable
// ORIGIN cell carries the contract provenance; a node id met again adds to
// the holder its first occurrence made.
Holders collect_holders(const MergedGraph& graph);

// The first ORIGIN cell that is not bytes, parsed, when it is a contract
// provenance object.
std::optional<tarv_core::json::Value> contract_provenance(const tarv_graph::view::NodeRef& node);

}  // namespace tarv_engine::contract_fields
