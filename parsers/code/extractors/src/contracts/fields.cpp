// Flattening request, response and payload declarations into field lists.
#include <algorithm>

#include <absl/container/flat_hash_set.h>

#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/contracts/ops.h"

namespace tarv_code_extractors::contracts {

namespace {

// Objects are expanded below this depth, and "allOf" followed below it.
constexpr int kExpandDepth = 4;
constexpr int kArrayLevels = 4;
constexpr int kMaxHops = 8;
constexpr int kUnionDepth = 2;

// One JSON-pointer segment: percent escapes, then "~1" and "~0".
std::string decode_segment(std::string_view raw) {
  std::string s(raw);
  if (raw.find('%') != std::string_view::npos) {
    std::string d = tarv_core::ascii::percent_decoded(raw);
    if (tarv_core::unicode::is_valid_utf8(d)) s = std::move(d);
  }
  return replace_all(replace_all(s, "~1", "/"), "~0", "~");
}

std::optional<size_t> list_index(std::string_view seg) {
  if (seg.starts_with('+')) seg.remove_prefix(1);
  if (seg.empty()) return std::nullopt;
  size_t v = 0;
  for (char c : seg) {
    if (c < '0' || c > '9') return std::nullopt;
    if (v > (SIZE_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + static_cast<size_t>(c - '0');
  }
  return v;
}

const YNode* pointer(const YNode* root, std::string_view ref) {
  if (ref == "#") return root;
  if (!ref.starts_with("#/")) return nullptr;
  std::string_view rest = ref.substr(2);
  const YNode* at = root;
  for (;;) {
    const size_t slash = rest.find('/');
    const std::string seg = decode_segment(rest.substr(0, slash));
    if (!at) return nullptr;
    if (at->is_map()) {
      at = at->get(seg);
    } else if (at->is_list()) {
      std::optional<size_t> i = list_index(seg);
      at = i && *i < at->items.size() ? &at->items[*i] : nullptr;
    } else {
      return nullptr;
    }
    if (!at || slash == std::string_view::npos) return at;
    rest.remove_prefix(slash + 1);
  }
}

bool scalar_is(const YNode* n, std::string_view text) { return n && n->is_scalar() && n->text == text; }

bool is_true(const YNode* n) {
  return n && n->is_scalar() && n->scalar_type == "boolean" && !n->text.empty() && (n->text[0] == 't' || n->text[0] == 'T');
}

bool is_array(const YNode* n) {
  if (!n || !n->is_map()) return false;
  const YNode* type = n->get("type");
  if (type && type->is_scalar()) return type->text == "array";
  if (type && type->is_list())
    return std::any_of(type->items.begin(), type->items.end(), [](const YNode& i) { return scalar_is(&i, "array"); });
  return n->get("items") != nullptr;
}

}  // namespace

bool is_object(const YNode* node) {
  if (!node || !node->is_nonempty_map()) return false;
  const YNode* type = node->get("type");
  if (type && type->is_scalar()) return type->text == "object";
  if (type && type->is_list())
    return std::any_of(type->items.begin(), type->items.end(), [](const YNode& i) { return scalar_is(&i, "object"); });
  return node->get("properties") || node->get("allOf") || node->get("additionalProperties");
}

std::string type_name(const YNode* node, int depth, size_t limit) {
  if (!node || !node->is_nonempty_map()) return "any";
  const YNode* type = node->get("type");
  if (!type && !node->get("properties")) {
    std::string_view keyword = "oneOf";
    const YNode* alts = node->get("oneOf");
    if (!alts || !alts->is_list()) {
      keyword = "anyOf";
      alts = node->get("anyOf");
      if (alts && !alts->is_list()) alts = nullptr;
    }
    if (alts) {
      std::string out(keyword);
      out.push_back('<');
      for (size_t i = 0; i < alts->items.size() && out.size() <= limit; ++i) {
        if (i) out.push_back('|');
        const YNode& alt = alts->items[i];
        const YNode* ref = alt.get("$ref");
        if (ref && ref->is_scalar()) {
          const size_t slash = ref->text.rfind('/');
          out += slash == std::string::npos ? ref->text : ref->text.substr(slash + 1);
        } else {
          out += depth < kUnionDepth ? type_name(&alt, depth + 1, limit) : "any";
        }
      }
      out.push_back('>');
      return out;
    }
  }
  std::string out;
  if (type && type->is_scalar() && !type->text.empty()) {
    out = type->text;
  } else if (type && type->is_list()) {
    bool first = true;
    for (const YNode& i : type->items) {
      if (out.size() > limit) break;
      if (!i.is_scalar()) continue;
      if (!first) out.push_back('|');
      out += i.text;
      first = false;
    }
  } else {
    out = is_object(node) ? "object" : node->get("items") ? "array" : "any";
  }
  if (const YNode* f = node->get("format"); f && f->is_scalar() && !f->text.empty()) out += "(" + f->text + ")";
  if (is_true(node->get("nullable"))) out += "|null";
  return out;
}

const YNode* FieldCx::target_of(std::string_view ref) {
  const absl::string_view key(ref.data(), ref.size());
  if (auto it = targets_.find(key); it != targets_.end()) return it->second;
  const YNode* target = pointer(root_, ref);
  targets_.emplace(std::string(ref), target);
  return target;
}

std::variant<const YNode*, Unresolved> FieldCx::deref(const YNode* node, std::vector<std::string>& chain) {
  for (int hop = 0; hop < kMaxHops; ++hop) {
    if (!node || !node->is_nonempty_map()) return node;
    const YNode* ref = node->get("$ref");
    if (!ref || !ref->is_scalar()) return node;
    const std::string_view trimmed = tarv_core::unicode::trim(ref->text);
    const YNode* target = !trimmed.empty() && trimmed[0] == '#' ? target_of(trimmed) : nullptr;
    if (!target) {
      ++refs_external;
      return Unresolved{ref->text};
    }
    ++refs_resolved;
    chain.push_back(ref->text);
    node = target;
  }
  if (node && node->is_nonempty_map())
    if (const YNode* ref = node->get("$ref"); ref && ref->is_scalar()) {
      ++refs_external;
      return Unresolved{ref->text};
    }
  return node;
}

Body FieldCx::body_schema(const YNode* node) {
  std::vector<std::string> chain;
  auto r = deref(node, chain);
  if (auto* u = std::get_if<Unresolved>(&r)) return *u;
  const YNode* n = std::get<const YNode*>(r);
  if (!n) return std::monostate{};
  if (const YNode* content = n->get("content"); content && content->is_nonempty_map()) {
    const YEntry* chosen = nullptr;
    for (const YEntry& e : content->entries)
      if (e.key == "application/json") {
        chosen = &e;
        break;
      }
    if (!chosen)
      for (const YEntry& e : content->entries)
        if (e.key.find("json") != std::string::npos) {
          chosen = &e;
          break;
        }
    if (!chosen) chosen = &content->entries.front();
    if (const YNode* schema = chosen->value.get("schema")) return schema;
    return std::monostate{};
  }
  if (const YNode* schema = n->get("schema")) return schema;
  return std::monostate{};
}

void FieldCx::section(std::vector<Section>& sections, std::string name, const Body& body) {
  std::vector<Field> fields;
  if (std::holds_alternative<std::monostate>(body)) return;
  if (const auto* u = std::get_if<Unresolved>(&body)) {
    fields.push_back(Field{"$ref", u->ref, false});
  } else {
    member(std::get<const YNode*>(body), std::string(), false, 0, fields);
  }
  if (fields.empty()) return;
  for (const Section& s : sections)
    if (s.first == name) return;
  sections.emplace_back(std::move(name), std::move(fields));
}

std::vector<Field> FieldCx::example(const YNode* node) {
  std::vector<Field> out;
  example_member({node}, std::string(), 0, out);
  return out;
}

bool FieldCx::step() {
  if (budget_ == 0) {
    truncated = true;
    return false;
  }
  --budget_;
  return true;
}

uint64_t FieldCx::text_left() const {
  const uint64_t op = kOpTextBytes > op_bytes_ ? kOpTextBytes - op_bytes_ : 0;
  const uint64_t doc = kDocTextBytes > doc_bytes_ ? kDocTextBytes - doc_bytes_ : 0;
  return std::min(op, doc);
}

void FieldCx::push(std::vector<Field>& out, std::string name, std::string type, bool required) {
  const uint64_t bytes = name.size() + type.size();
  if (out.size() >= kMaxFields || bytes > text_left()) {
    truncated = true;
    return;
  }
  op_bytes_ += bytes;
  doc_bytes_ += bytes;
  out.push_back(Field{std::move(name), std::move(type), required});
}

bool FieldCx::meets_visiting(const std::vector<std::string>& chain) const {
  for (const std::string& c : chain)
    if (std::find(visiting_.begin(), visiting_.end(), c) != visiting_.end()) return true;
  return false;
}

void FieldCx::member(const YNode* node, std::string path, bool required, int depth, std::vector<Field>& out) {
  if (!step()) return;
  std::vector<std::string> chain;
  auto r = deref(node, chain);
  if (auto* u = std::get_if<Unresolved>(&r)) {
    push(out, path.empty() ? std::string("$ref") : std::move(path), std::move(u->ref), required);
    return;
  }
  const YNode* n = std::get<const YNode*>(r);
  for (int level = 0; level < kArrayLevels && is_array(n); ++level) {
    path += "[]";
    const YNode* items = n->get("items");
    if (!items) {
      push(out, std::move(path), "any", required);
      return;
    }
    auto ri = deref(items, chain);
    if (auto* u = std::get_if<Unresolved>(&ri)) {
      push(out, std::move(path), std::move(u->ref), required);
      return;
    }
    n = std::get<const YNode*>(ri);
  }
  const bool object = is_object(n);
  if (!(object && path.empty()))
    push(out, path.empty() ? std::string("$") : path, type_name(n, 0, static_cast<size_t>(text_left())), required);
  if (!object || depth >= kExpandDepth || meets_visiting(chain)) return;
  const size_t saved = visiting_.size();
  visiting_.insert(visiting_.end(), chain.begin(), chain.end());
  std::vector<std::pair<std::string_view, const YNode*>> properties;
  absl::flat_hash_set<std::string_view> required_names;
  std::vector<std::string> unresolved;
  gather(n, properties, required_names, unresolved, 0);
  for (std::string& u : unresolved) push(out, path.empty() ? std::string("$ref") : path + ".$ref", std::move(u), false);
  for (const auto& [name, value] : properties) {
    if (truncated) break;
    member(value, path.empty() ? std::string(name) : path + "." + std::string(name), required_names.contains(name),
           depth + 1, out);
  }
  visiting_.resize(saved);
}

void FieldCx::gather(const YNode* node, std::vector<std::pair<std::string_view, const YNode*>>& properties,
                     absl::flat_hash_set<std::string_view>& required, std::vector<std::string>& unresolved,
                     int depth) {
  if (!step()) return;
  absl::flat_hash_set<std::string_view> seen;
  for (const auto& p : properties) seen.insert(p.first);
  if (const YNode* props = node->get("properties"); props && props->is_nonempty_map())
    for (const YEntry& e : props->entries)
      if (seen.insert(e.key).second) properties.emplace_back(e.key, &e.value);
  if (const YNode* req = node->get("required"); req && req->is_list())
    for (const YNode& i : req->items)
      if (i.is_scalar()) required.insert(i.text);
  if (depth >= kExpandDepth) return;
  const YNode* all_of = node->get("allOf");
  if (!all_of || !all_of->is_list() || all_of->items.empty()) return;
  for (const YNode& part : all_of->items) {
    std::vector<std::string> chain;
    auto r = deref(&part, chain);
    if (auto* u = std::get_if<Unresolved>(&r)) {
      unresolved.push_back(std::move(u->ref));
      continue;
    }
    const YNode* p = std::get<const YNode*>(r);
    if (!p || meets_visiting(chain)) continue;
    const size_t saved = visiting_.size();
    visiting_.insert(visiting_.end(), chain.begin(), chain.end());
    gather(p, properties, required, unresolved, depth + 1);
    visiting_.resize(saved);
  }
}

void FieldCx::example_member(std::vector<const YNode*> nodes, std::string path, int depth, std::vector<Field>& out) {
  if (!step()) return;
  for (int level = 0; level < kArrayLevels && !nodes.empty() && nodes.front()->is_list(); ++level) {
    path += "[]";
    std::vector<const YNode*> items;
    for (const YNode* n : nodes)
      if (n->is_list())
        for (const YNode& i : n->items) items.push_back(&i);
    nodes = std::move(items);
  }
  if (nodes.empty()) {
    push(out, std::move(path), "any", false);
    return;
  }
  const YNode* first = nodes.front();
  const std::string name = path.empty() ? std::string("$") : path;
  if (first->is_map()) {
    if (!path.empty()) push(out, name, "object", false);
  } else {
    push(out, name, first->is_list() ? std::string("array") : std::string(first->scalar_type), false);
  }
  if (!first->is_map() || depth >= kExpandDepth) return;
  std::vector<const YNode*> maps;
  for (const YNode* n : nodes)
    if (n->is_map()) maps.push_back(n);
  std::vector<std::string_view> keys;
  absl::flat_hash_set<std::string_view> seen;
  for (const YNode* m : maps)
    for (const YEntry& e : m->entries)
      if (seen.insert(e.key).second) keys.push_back(e.key);
  for (std::string_view key : keys) {
    if (truncated) break;
    std::vector<const YNode*> values;
    for (const YNode* m : maps)
      if (const YNode* v = m->get(key)) values.push_back(v);
    example_member(std::move(values), path.empty() ? std::string(key) : path + "." + std::string(key), depth + 1, out);
  }
}

}  // namespace tarv_code_extractors::contracts
