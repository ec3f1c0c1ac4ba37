#include "engine/src/contracts/holders.h"

#include <algorithm>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/text.h"
#include "code-domain/src/node_kind.h"
#include "graph/src/view.h"

namespace tarv_engine::contract_fields {

namespace ct = tarv_code_domain::cell_type;
namespace nk = tarv_code_domain::node_kind;
namespace json = tarv_core::json;

std::optional<Field> Field::parse(const json::Value& item) {
  if (!item.is_object()) return std::nullopt;
  const json::Value* name = item.find("name");
  if (!name || !name->is_string()) return std::nullopt;
  Field f;
  f.name = name->text;
  if (const json::Value* t = item.find("type"); t && t->is_string()) f.type = t->text;
  // Only an integer literal at or above zero is a field number.
  if (const json::Value* n = item.find("number"); n && n->kind == json::Kind::UInt) f.number = n->uint;
  if (const json::Value* l = item.find("label"); l && l->is_string()) f.repeated = l->text == "repeated";
  if (const json::Value* r = item.find("required")) f.required = r->as_bool().value_or(false);
  if (const json::Value* d = item.find("default")) f.has_default = d->as_bool().value_or(false);
  return f;
}

const FieldList* Schema::section(std::string_view name) const {
  auto it = sections.find(std::string(name));
  return it == sections.end() ? nullptr : &it->second;
}

SchemaResult Holder::schema() const {
  if (payloads.empty()) return SchemaError::NoFields;
  if (payloads.size() > 1) return SchemaError::Conflicting;
  auto parsed = json::parse(payloads.front());
  if (!parsed.ok() || !parsed->is_object()) return SchemaError::Unparsable;
  const json::Value& doc = *parsed;
  const json::Value* format = doc.find("format");
  if (!format || !format->is_string()) return SchemaError::Unparsable;
  Schema s;
  s.format = format->text;
  for (const json::Member* m : json::members_by_key(doc)) {
    if (m->key == "reserved") {
      if (m->value.is_array())
        for (const json::Value& item : m->value.items)
          if (item.is_string()) s.reserved.push_back(item.text);
      continue;
    }
    if (!m->value.is_array()) continue;
    FieldList& fields = s.sections[m->key];
    for (const json::Value& item : m->value.items)
      if (auto f = Field::parse(item)) fields.push_back(std::move(*f));
  }
  if (const json::Value* t = doc.find("truncated")) s.truncated = t->as_bool().value_or(false);
  return s;
}

std::string Holder::format() const {
  SchemaResult s = schema();
  if (const Schema* sc = std::get_if<Schema>(&s)) return sc->format;
  if (const std::string* source = meta("source")) return *source;
  return {};
}

const std::string* Holder::meta(std::string_view key) const {
  if (!provenance) return nullptr;
  const json::Value* v = provenance->find(key);
  return v ? v->as_string() : nullptr;
}

std::optional<json::Value> contract_provenance(const tarv_graph::view::NodeRef& node) {
  for (const tarv_core::Cell& c : node.cells()) {
    if (c.cell_type != ct::ORIGIN) continue;
    auto text = tarv_code_domain::cells::stored_text(c);
    if (!text) continue;  // bytes never count
    // Only the first readable ORIGIN cell is consulted.
    if (text->find("\"contract\"") == std::string_view::npos) return std::nullopt;
    auto parsed = json::parse(*text);
    if (!parsed.ok()) return std::nullopt;
    const json::Value* p = parsed->find("provenance");
    if (!p || !p->is_string() || p->text != "contract") return std::nullopt;
    return std::move(parsed).value();
  }
  return std::nullopt;
}

Holders collect_holders(const MergedGraph& graph) {
  Holders out;
  for (const tarv_graph::view::NodeRef node : tarv_graph::view::GraphView(graph).nodes()) {
    const std::optional<tarv_core::NodeKindId> kind = node.kind();
    if (!kind) continue;
    bool message = *kind == nk::MESSAGE_TYPE;
    if (!message && *kind != nk::DOC_SECTION) continue;
    auto provenance = contract_provenance(node);
    if (!message && !provenance) continue;
    const std::optional<std::string_view> qname = node.qname_if();
    if (!qname) continue;
    auto [it, fresh] = out.try_emplace(node.id());
    Holder& h = it->second;
    if (fresh) {
      h.id = node.id();
      h.qname = *qname;
      h.repo = node.repo();
      h.is_message = message;
    }
    if (!h.provenance) h.provenance = std::move(provenance);
    for (const tarv_core::Cell& c : node.cells()) {
      if (c.cell_type != ct::SCHEMA_FIELDS) continue;
      auto text = tarv_code_domain::cells::stored_text(c);
      if (!text) continue;
      if (std::find(h.payloads.begin(), h.payloads.end(), *text) == h.payloads.end())
        h.payloads.emplace_back(*text);
    }
  }
  return out;
}

}  // namespace tarv_engine::contract_fields
