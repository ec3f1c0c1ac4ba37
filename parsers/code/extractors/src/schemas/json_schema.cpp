#include <fmt/format.h>

#include <absl/container/flat_hash_set.h>

#include "code-domain/src/cells/origin.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "core/src/url_mask.h"
#include "parsers/code/extractors/src/schemas/schemas.h"

namespace tarv_code_extractors::schemas {

namespace {

constexpr size_t kSniffWindow = 8192;
constexpr size_t kMaxNodes = 256;
// The host JSON Schema's meta-schemas are published under.
constexpr std::string_view kMetaSchemaHost = "json-schema.org";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string_view strip_boms(std::string_view text) {
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  return text;
}

// Unicode white space from `p`.
size_t skip_space(std::string_view s, size_t p) {
  while (p < s.size()) {
    const auto d = tarv_core::unicode::decode(s, p);
    if (!d.ok || !tarv_core::unicode::is_white_space(d.cp)) break;
    p += d.len;
  }
  return p;
}

// `key`, then optional white space and ":"; the offset after the colon.
std::optional<size_t> after_key(std::string_view w, size_t at, std::string_view key) {
  size_t p = skip_space(w, at + key.size());
  if (p >= w.size() || w[p] != ':') return std::nullopt;
  return p + 1;
}

bool type_name(std::string_view s) {
  if (s.empty() || s.size() > 128) return false;
  if (!(tarv_core::ascii::is_alpha(s[0]) || s[0] == '_')) return false;
  for (char c : s)
    if (!(tarv_core::ascii::is_alnum(c) || c == '_' || c == '.' || c == '-')) return false;
  return true;
}

std::string_view id_stem_source(std::string_view id) {
  if (size_t cut = id.find_first_of("?#"); cut != std::string_view::npos) id = id.substr(0, cut);
  while (id.ends_with('/')) id.remove_suffix(1);
  if (size_t slash = id.rfind('/'); slash != std::string_view::npos) id = id.substr(slash + 1);
  return id;
}

tarv_core::Node json_schema_node(const Json& json, tarv_core::NodeId id, tarv_core::RepoId repo, std::string_view path,
                                 std::string_view decl) {
  tarv_core::Node node{id, repo, tarv_core::Confidence::Strong, {}};
  const bool object = json.kind == Json::Kind::Object;
  node.cells.push_back(position_cell(path, object ? json.line : 0, object ? json.end_line : 0));
  tarv_code_domain::cells::Origin origin{{"provenance", "contract"}, {"source", "jsonschema"}, {"decl", decl}};
  // An "$id" is a URL: credentials written into it are not recorded.
  if (const Json* id_member = json.get("$id"); id_member && id_member->str())
    origin.members.emplace_back("id", tarv_core::mask_url_credentials(*id_member->str()));
  node.cells.push_back(tarv_code_domain::cells::to_cell(origin));
  return node;
}

}  // namespace

std::string schema_stem(std::string_view name) {
  if (tarv_core::ascii::iends_with(name, ".json")) name.remove_suffix(5);
  if (tarv_core::ascii::iends_with(name, ".schema")) name.remove_suffix(7);
  return std::string(name);
}

bool is_object_type(const Json& json) {
  if (json.kind != Json::Kind::Object) return false;
  if (const Json* t = json.get("type"); t && t->str() && *t->str() == "object") return true;
  const Json* props = json.get("properties");
  return props && props->kind == Json::Kind::Object;
}

bool sniff_json_schema(std::string_view text) {
  text = strip_boms(text);
  const size_t first = skip_space(text, 0);
  if (first >= text.size() || text[first] != '{') return false;
  const std::string_view w = text.substr(0, tarv_core::unicode::floor_char_boundary(text, std::min(text.size(), kSniffWindow)));
  static constexpr std::string_view kSchemaKey = "\"$schema\"";
  for (size_t at = w.find(kSchemaKey); at != std::string_view::npos; at = w.find(kSchemaKey, at + 1)) {
    std::optional<size_t> colon = after_key(w, at, kSchemaKey);
    if (!colon) continue;
    const size_t q = skip_space(w, *colon);
    if (q >= w.size() || w[q] != '"') continue;
    size_t close = w.find('"', q + 1);
    if (close == std::string_view::npos) close = w.size();
    if (w.substr(q + 1, close - q - 1).find(kMetaSchemaHost) != std::string_view::npos) return true;
  }
  bool object_type = false, properties = false;
  static constexpr std::string_view kType = "\"type\"", kProps = "\"properties\"";
  for (size_t at = w.find(kType); at != std::string_view::npos && !object_type; at = w.find(kType, at + 1)) {
    std::optional<size_t> colon = after_key(w, at, kType);
    if (colon && w.substr(skip_space(w, *colon)).starts_with("\"object\"")) object_type = true;
  }
  for (size_t at = w.find(kProps); at != std::string_view::npos && !properties; at = w.find(kProps, at + 1))
    properties = after_key(w, at, kProps).has_value();
  return object_type && properties;
}

SchemaNodes extract_json_schema_types(std::string_view text, std::string_view path, tarv_core::NodeId module,
                                      tarv_core::RepoId repo) {
  namespace nk = tarv_code_domain::node_kind;
  SchemaNodes out;
  const std::string_view body = strip_boms(text);
  if (!is_valid_json(body)) return out;
  JsonReader reader(body);
  std::optional<Json> root = reader.value(0);
  if (!root || root->kind != Json::Kind::Object) return out;
  if (root->get("openapi") || root->get("swagger") || root->get("asyncapi")) return out;

  std::string name;
  if (const Json* title = root->get("title"); title && title->str() && type_name(*title->str())) {
    name = *title->str();
  } else if (const Json* id = root->get("$id"); id && id->str() && type_name(schema_stem(id_stem_source(*id->str())))) {
    name = schema_stem(id_stem_source(*id->str()));
  } else {
    const size_t slash = path.find_last_of("/\\");
    name = schema_stem(slash == std::string_view::npos ? path : path.substr(slash + 1));
    if (name.empty()) return out;
  }

  absl::flat_hash_set<std::string> seen;
  std::optional<tarv_core::NodeId> root_id;
  if (is_object_type(*root)) {
    const std::string qname = "message:jsonschema:" + name;
    const tarv_core::NodeId id = tarv_core::NodeId::from_parts("code", repo, nk::MESSAGE_TYPE, qname);
    out.nodes.push_back(json_schema_node(*root, id, repo, path, "object"));
    out.nav.record(id, name, qname, nk::MESSAGE_TYPE, module);
    ++out.types;
    seen.insert(qname);
    root_id = id;
  }
  for (const auto& [key, defs] : root->members) {
    if ((key != "definitions" && key != "$defs") || defs.kind != Json::Kind::Object) continue;
    for (const auto& [def_name, value] : defs.members) {
      if (out.nodes.size() >= kMaxNodes) break;
      if (!type_name(def_name) || !is_object_type(value)) continue;
      const std::string qname = fmt::format("message:jsonschema:{}.{}", name, def_name);
      if (!seen.insert(qname).second) continue;
      const tarv_core::NodeId id = tarv_core::NodeId::from_parts("code", repo, nk::MESSAGE_TYPE, qname);
      out.nodes.push_back(json_schema_node(value, id, repo, path, "def"));
      if (root_id)
        out.edges.push_back(tarv_core::Edge{*root_id, id, tarv_code_domain::edge_category::DEFINES,
                                            tarv_core::Confidence::Strong, {}});
      out.nav.record(id, def_name, qname, nk::MESSAGE_TYPE, root_id ? *root_id : module);
      ++out.defs;
    }
    if (out.nodes.size() >= kMaxNodes) break;
  }
  if (!out.nodes.empty()) out.file_cells.push_back(file_position_cell(path, text));
  return out;
}

}  // namespace tarv_code_extractors::schemas
