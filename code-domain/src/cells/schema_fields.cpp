#include "code-domain/src/cells/schema_fields.h"

#include "code-domain/src/cell_type.h"
#include "core/src/json_reader.h"
#include "core/src/json_writer.h"

namespace tarv_code_domain::cells {

std::string to_payload(const SchemaFields& f) {
  tarv_core::json::Writer w;
  w.begin_object().member("format", f.format);
  for (const auto& [name, fields] : f.sections) {
    w.key(name).begin_array();
    for (const SchemaField& field : fields) {
      w.begin_object().member("name", field.name).member("type", field.type);
      if (field.required) w.member_bool("required", true);
      w.end_object();
    }
    w.end_array();
  }
  if (!f.reserved.empty()) {
    w.key("reserved").begin_array();
    for (const std::string& r : f.reserved) w.string(r);
    w.end_array();
  }
  if (f.truncated) w.member_bool("truncated", true);
  w.end_object();
  return w.take();
}

tarv_core::Cell to_cell(const SchemaFields& f) {
  return tarv_core::Cell{cell_type::SCHEMA_FIELDS, tarv_core::CellPayload::json(to_payload(f))};
}

template <>
std::optional<SchemaFields> read<SchemaFields>(const tarv_core::Cell& cell) {
  if (cell.cell_type != cell_type::SCHEMA_FIELDS || cell.payload.is_bytes()) return std::nullopt;
  auto parsed = tarv_core::json::parse(cell.payload.view());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const tarv_core::json::Value* format = parsed->find("format");
  if (!format || !format->as_string()) return std::nullopt;
  SchemaFields out;
  out.format = *format->as_string();
  for (const tarv_core::json::Member& m : parsed->members) {
    if (m.key == "truncated") {
      out.truncated = m.value.as_bool().value_or(false);
    } else if (m.key == "reserved" && m.value.is_array()) {
      for (const auto& r : m.value.items)
        if (r.as_string()) out.reserved.push_back(*r.as_string());
    } else if (m.value.is_array()) {
      std::vector<SchemaField> fields;
      for (const auto& item : m.value.items) {
        const tarv_core::json::Value* name = item.find("name");
        const tarv_core::json::Value* type = item.find("type");
        if (!name || !name->as_string() || !type || !type->as_string()) continue;
        const tarv_core::json::Value* req = item.find("required");
        fields.push_back(SchemaField{*name->as_string(), *type->as_string(), req && req->as_bool().value_or(false)});
      }
      out.sections.emplace_back(m.key, std::move(fields));
    }
  }
  return out;
}

}  // namespace tarv_code_domain::cells
