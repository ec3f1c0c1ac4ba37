#include <fmt/format.h>

#include <absl/container/flat_hash_map.h>

#include "code-domain/src/cells/origin.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/extractors/src/schemas/schemas.h"

namespace tarv_code_extractors::schemas {

namespace {

constexpr uint32_t kMaxAvroDepth = 32;
constexpr size_t kMaxDecls = 500;
constexpr size_t kMaxFields = 500;

std::optional<std::string_view> named_kind(const Json& object) {
  const Json* type = object.get("type");
  const std::string* t = type ? type->str() : nullptr;
  if (t && (*t == "record" || *t == "enum" || *t == "fixed")) return *t;
  return std::nullopt;
}

tarv_core::Cell origin_cell(std::string_view decl, std::string_view ns) {
  tarv_code_domain::cells::Origin o{{"provenance", "contract"}, {"source", "avro"}, {"decl", decl}};
  if (!ns.empty()) o.members.emplace_back("namespace", ns);
  return tarv_code_domain::cells::to_cell(o);
}

}  // namespace

std::string avro_fullname(std::string_view ns, std::string_view name) {
  return ns.empty() ? std::string(name) : fmt::format("{}.{}", ns, name);
}

std::optional<std::pair<std::string, std::string>> avro_name(const Json& object, const std::string& inherited) {
  const Json* n = object.get("name");
  const std::string* name = n ? n->str() : nullptr;
  if (!name) return std::nullopt;
  if (const size_t dot = name->rfind('.'); dot != std::string::npos) {
    if (dot + 1 == name->size()) return std::nullopt;
    return std::pair(name->substr(0, dot), name->substr(dot + 1));
  }
  std::string ns = inherited;
  if (const Json* given = object.get("namespace"); given && given->str()) ns = *given->str();
  if (name->empty()) return std::nullopt;
  return std::pair(std::move(ns), *name);
}

std::string avro_type_ref(std::string_view name, std::string_view ns) {
  static constexpr std::string_view kPrimitives[] = {"null", "boolean", "int", "long", "float", "double", "bytes", "string"};
  for (std::string_view p : kPrimitives)
    if (name == p) return std::string(name);
  if (name.find('.') != std::string_view::npos || ns.empty()) return std::string(name);
  return fmt::format("{}.{}", ns, name);
}

std::optional<std::string> avro_type(const Json& json, const std::string& ns, uint32_t depth) {
  if (depth > kMaxAvroDepth) return std::nullopt;
  switch (json.kind) {
    case Json::Kind::Str: return avro_type_ref(json.text, ns);
    case Json::Kind::Scalar: return std::nullopt;
    case Json::Kind::Array: {
      std::string out;
      for (const Json& branch : json.items) {
        auto r = avro_type(branch, ns, depth + 1);
        if (!r) return std::nullopt;
        if (!out.empty()) out.push_back('|');
        out += *r;
      }
      return out;
    }
    case Json::Kind::Object: break;
  }
  const Json* type = json.get("type");
  if (!type) return std::nullopt;
  std::optional<std::string> out;
  if (const std::string* t = type->str()) {
    if (*t == "map" || *t == "array") {
      const Json* inner = json.get(*t == "map" ? "values" : "items");
      if (!inner) return std::nullopt;
      auto r = avro_type(*inner, ns, depth + 1);
      if (!r) return std::nullopt;
      out = fmt::format("{}<{}>", *t, *r);
    } else if (*t == "record" || *t == "enum" || *t == "fixed") {
      auto n = avro_name(json, ns);
      if (!n) return std::nullopt;
      out = avro_fullname(n->first, n->second);
    } else {
      out = avro_type_ref(*t, ns);
    }
  } else if (type->kind == Json::Kind::Object || type->kind == Json::Kind::Array) {
    out = avro_type(*type, ns, depth + 1);
  }
  if (!out) return std::nullopt;
  if (const Json* logical = json.get("logicalType"); logical && logical->str())
    return fmt::format("{}({})", *out, *logical->str());
  return out;
}

std::pair<std::vector<AvroField>, bool> avro_fields(const Json* fields, const std::string& ns, uint32_t depth) {
  std::pair<std::vector<AvroField>, bool> out{{}, false};
  if (!fields || fields->kind != Json::Kind::Array) return out;
  for (const Json& f : fields->items) {
    if (f.kind != Json::Kind::Object) continue;
    const Json* n = f.get("name");
    if (!n || !n->str()) continue;
    if (out.first.size() >= kMaxFields) {
      out.second = true;
      break;
    }
    AvroField field;
    field.name = *n->str();
    if (const Json* t = f.get("type")) field.type = avro_type(*t, ns, depth + 1);
    field.has_default = f.get("default") != nullptr;
    out.first.push_back(std::move(field));
  }
  return out;
}

std::string avro_field_json(const AvroField& field) {
  std::string out = "{\"name\":" + json_string(field.name);
  if (field.type) out += ",\"type\":" + json_string(*field.type);
  if (field.has_default) out += ",\"default\":true";
  out += "}";
  return out;
}

void walk_avro(const Json& start, const std::string& ns, std::optional<size_t> parent, uint32_t depth,
               std::vector<AvroDecl>& decls) {
  const Json* json = &start;
  for (;;) {
    if (depth > kMaxAvroDepth || decls.size() >= kMaxDecls) return;
    if (json->kind == Json::Kind::Array) {
      for (const Json& item : json->items) walk_avro(item, ns, parent, depth + 1, decls);
      return;
    }
    if (json->kind != Json::Kind::Object) return;
    const std::optional<std::string_view> kind = named_kind(*json);
    const Json* name = json->get("name");
    if (kind && name && name->str()) {
      auto n = avro_name(*json, ns);
      if (!n) return;
      AvroDecl d;
      d.parent = parent;
      d.fullname = avro_fullname(n->first, n->second);
      d.name = n->second;
      d.ns = n->first;
      if (*kind == "record") d.fields = avro_fields(json->get("fields"), d.ns, depth);
      d.kind = std::string(*kind);
      d.line = json->line;
      d.end_line = json->end_line;
      const std::string decl_ns = d.ns;
      decls.push_back(std::move(d));
      const size_t index = decls.size() - 1;
      if (const Json* fields = json->get("fields"); fields && fields->kind == Json::Kind::Array)
        for (const Json& f : fields->items)
          if (f.kind == Json::Kind::Object)
            if (const Json* t = f.get("type")) walk_avro(*t, decl_ns, index, depth + 1, decls);
      return;
    }
    if (const Json* items = json->get("items")) walk_avro(*items, ns, parent, depth + 1, decls);
    if (const Json* values = json->get("values")) walk_avro(*values, ns, parent, depth + 1, decls);
    const Json* type = json->get("type");
    if (!type || (type->kind != Json::Kind::Object && type->kind != Json::Kind::Array)) return;
    json = type;
    ++depth;
  }
}

SchemaNodes extract_avro_records(std::string_view text, std::string_view path, tarv_core::NodeId module,
                                 tarv_core::RepoId repo) {
  namespace nk = tarv_code_domain::node_kind;
  SchemaNodes out;
  if (!is_valid_json(text)) return out;
  JsonReader reader(text);
  std::optional<Json> root = reader.value(0);
  if (!root) return out;
  std::vector<AvroDecl> decls;
  walk_avro(*root, "", std::nullopt, 0, decls);
  std::vector<tarv_core::NodeId> ids;
  absl::flat_hash_map<std::string, size_t> first;
  for (size_t i = 0; i < decls.size(); ++i) {
    const AvroDecl& d = decls[i];
    const std::string qname = "message:avro:" + d.fullname;
    const tarv_core::NodeId id = tarv_core::NodeId::from_parts("code", repo, nk::MESSAGE_TYPE, qname);
    ids.push_back(id);
    if (!first.emplace(d.fullname, i).second) continue;
    tarv_core::Node node{id, repo, tarv_core::Confidence::Strong, {}};
    node.cells.push_back(position_cell(path, d.line, d.end_line));
    node.cells.push_back(origin_cell(d.kind, d.ns));
    if (d.fields) {
      std::vector<std::string> fields;
      for (const AvroField& f : d.fields->first) fields.push_back(avro_field_json(f));
      node.cells.push_back(schema_fields_cell("avro", fields, {}, d.fields->second));
      ++out.field_cells;
      out.field_total += fields.size();
    }
    out.nodes.push_back(std::move(node));
    if (d.parent)
      out.edges.push_back(tarv_core::Edge{ids[*d.parent], id, tarv_code_domain::edge_category::DEFINES,
                                          tarv_core::Confidence::Strong, {}});
    out.nav.record(id, d.name, qname, nk::MESSAGE_TYPE, d.parent ? ids[*d.parent] : module);
    if (d.kind == "record") ++out.types;
    else if (d.kind == "enum") ++out.enums;
    else ++out.fixed;
  }
  if (!out.nodes.empty()) out.file_cells.push_back(file_position_cell(path, text));
  return out;
}

}  // namespace tarv_code_extractors::schemas
