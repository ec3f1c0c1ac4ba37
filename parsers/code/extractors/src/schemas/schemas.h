#pragma once
// Schema files as message types: Avro schemas, protobuf messages and JSON
// Schema documents each become MESSAGE_TYPE nodes ("message:avro:",
// "message:proto:", "message:jsonschema:" and the type's qualified name)
// with their position, an ORIGIN cell naming the format, and for Avro
// records and protobuf messages a SCHEMA_FIELDS cell listing the fields. A
// type declared inside another is owned by it through a DEFINES edge.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code-domain/src/code_nav.h"
#include "core/src/cell.h"
#include "core/src/edge.h"
#include "core/src/node.h"
#include "core/src/node_id.h"

namespace tarv_code_extractors::schemas {

struct SchemaNodes {
  std::vector<tarv_core::Node> nodes;
  std::vector<tarv_core::Edge> edges;
  std::vector<tarv_core::Cell> file_cells;  // for the file's module node
  tarv_code_domain::CodeNav nav;
  uint64_t types = 0;
  uint64_t enums = 0;
  uint64_t fixed = 0;
  uint64_t defs = 0;
  uint64_t field_cells = 0;
  uint64_t field_total = 0;
};

// ---- The schema JSON reader ---------------------------------------------------

struct JsonMember;

// One value as the schema extractors need it: objects keep their members in
// order (duplicates too) and the 0-based lines of their braces.
struct Json {
  enum class Kind : uint8_t { Object, Array, Str, Scalar };
  Kind kind = Kind::Scalar;
  std::vector<JsonMember> members;
  std::vector<Json> items;
  std::string text;  // Str: decoded
  uint32_t line = 0;
  uint32_t end_line = 0;

  // The value of the first member named `key`.
  const Json* get(std::string_view key) const;
  const std::string* str() const { return kind == Kind::Str ? &text : nullptr; }
};

// An object member: its key and its value.
struct JsonMember {
  std::string first;
  Json second;
};

// A lenient reader (optional commas, bare words as scalars) that counts lines;
// the extractors validate the text as standard JSON before using it.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : s_(text) {}
  std::optional<Json> value(uint32_t depth);
  std::optional<std::string> string();

 private:
  void skip_ws();
  // White space and commas, which the reader takes as optional separators.
  void skip_separators();
  std::string_view s_;
  size_t pos_ = 0;
  uint32_t line_ = 0;
};

// Whether the text is exactly one standard JSON value.
bool is_valid_json(std::string_view text);

// ---- Shared cells ---------------------------------------------------------------

std::string json_string(std::string_view text);
tarv_core::Cell position_cell(std::string_view path, uint32_t start_line, uint32_t end_line);
tarv_core::Cell schema_fields_cell(std::string_view format, const std::vector<std::string>& fields,
                                   const std::vector<std::string>& reserved, bool truncated);
// The POSITION cell of the whole file: lines 0 to its last line.
tarv_core::Cell file_position_cell(std::string_view path, std::string_view text);

// ---- Avro -------------------------------------------------------------------------

struct AvroField {
  std::string name;
  std::optional<std::string> type;
  bool has_default = false;
};

struct AvroDecl {
  std::optional<size_t> parent;
  std::string fullname;
  std::string name;
  std::string ns;
  std::optional<std::pair<std::vector<AvroField>, bool>> fields;
  std::string kind;  // "record", "enum", "fixed"
  uint32_t line = 0;
  uint32_t end_line = 0;
};

SchemaNodes extract_avro_records(std::string_view text, std::string_view path, tarv_core::NodeId module,
                                 tarv_core::RepoId repo);
void walk_avro(const Json& json, const std::string& ns, std::optional<size_t> parent, uint32_t depth,
               std::vector<AvroDecl>& decls);
std::optional<std::pair<std::string, std::string>> avro_name(const Json& object, const std::string& inherited);
std::string avro_fullname(std::string_view ns, std::string_view name);
std::optional<std::string> avro_type(const Json& json, const std::string& ns, uint32_t depth);
std::string avro_type_ref(std::string_view name, std::string_view ns);
std::pair<std::vector<AvroField>, bool> avro_fields(const Json* fields, const std::string& ns, uint32_t depth);
std::string avro_field_json(const AvroField& field);

// ---- Protobuf ------------------------------------------------------------------

struct ProtoField {
  std::optional<uint64_t> number;
  std::string name;
  std::string type;
  std::optional<std::string> label;
  std::optional<std::string> oneof;
};

struct ProtoTypeDecl {
  std::string fullname;
  std::string name;
  std::vector<ProtoField> fields;
  std::vector<std::string> reserved;
  std::optional<std::string> parent;
  uint32_t line = 0;
  uint32_t end_line = 0;
  bool is_enum = false;
  bool truncated = false;
};

// Messages and enums nested deeper than the shared bound are not recorded (a
// line on standard error names `path`).
std::pair<std::optional<std::string>, std::vector<ProtoTypeDecl>> parse_proto_types(std::string_view text,
                                                                                     std::string_view path = {});
SchemaNodes extract_proto_messages(std::string_view text, std::string_view path, tarv_core::NodeId module,
                                   tarv_core::RepoId repo);
std::optional<uint64_t> parse_proto_int(std::string_view text);
std::string proto_num_text(std::string_view text);
std::string proto_field_json(const ProtoField& field);

// ---- JSON Schema -----------------------------------------------------------------

bool sniff_json_schema(std::string_view text);
SchemaNodes extract_json_schema_types(std::string_view text, std::string_view path, tarv_core::NodeId module,
                                      tarv_core::RepoId repo);
std::string schema_stem(std::string_view name);
bool is_object_type(const Json& json);

}  // namespace tarv_code_extractors::schemas
