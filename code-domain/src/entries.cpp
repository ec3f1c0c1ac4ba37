#include "code-domain/src/entries.h"

#include <algorithm>
#include <array>
#include <map>

#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/entries.h"
#include "code-domain/src/edge_category.h"
#include "core/src/json_reader.h"
#include "core/src/unicode.h"

namespace tarv_code_domain::external_inputs {

namespace json = tarv_core::json;
namespace uc = tarv_core::unicode;
using tarv_core::CellPayload;

namespace {

constexpr std::array<std::string_view, 3> kSources{"api", "overlay", "adr"};
constexpr std::array<std::string_view, 6> kKinds{"forbid_edge", "no_cycle", "invariant", "allow", "component", "layer"};

template <size_t N>
bool is_one_of(std::string_view s, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

template <size_t N>
std::string joined(const std::array<std::string_view, N>& list) {
  std::string out;
  for (size_t i = 0; i < N; ++i) {
    if (i) out += " | ";
    out += list[i];
  }
  return out;
}

bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

bool has_control(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto d = uc::decode(s, i);
    if (d.ok && is_control(d.cp)) return true;
    i += d.len;
  }
  return false;
}

// `string_field` plus the non-blank test; the field's type error passes on.
struct NonBlank {
  bool ok = false;
  std::optional<std::string> error;
};
NonBlank non_blank(const JsonValue& obj, std::string_view key) {
  StringField f = string_field(obj, key);
  if (f.error) return {false, f.error};
  return {f.value && !uc::is_blank(*f.value), std::nullopt};
}

std::optional<std::string> check_categories(const JsonValue& entry) {
  const JsonValue* c = entry.find("categories");
  if (!c || c->is_null()) return std::nullopt;
  if (!c->is_array()) return std::string("`categories` must be an array of edge category names");
  for (const JsonValue& item : c->items) {
    bool ok = item.is_string();
    if (ok) {
      ok = false;
      for (const auto& e : edge_category::kTable) {
        if (e.name == item.text) {
          ok = true;
          break;
        }
      }
    }
    if (!ok) return fmt::format("category {} is not an edge category name", canonical_json(item));
  }
  return std::nullopt;
}

std::optional<uint32_t> rank_of(const JsonValue* v) {
  if (!v || v->kind != json::Kind::UInt || v->uint > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v->uint);
}

std::optional<std::string> validate_constraint(const JsonValue& entry) {
  StringField kf = string_field(entry, "kind");
  if (kf.error) return kf.error;
  std::string kind = kf.value.value_or("");
  if (!is_one_of(kind, kKinds)) {
    return fmt::format("`kind` {} is not one of {}", uc::quoted(kind), joined(kKinds));
  }
  if (kind == "forbid_edge" || kind == "allow") {
    for (std::string_view key : {"from", "to"}) {
      NonBlank nb = non_blank(entry, key);
      if (nb.error) return nb.error;
      if (!nb.ok) return fmt::format("kind {} needs `from` and `to`", kind);
    }
  } else if (kind == "invariant") {
    NonBlank nb = non_blank(entry, "text");
    if (nb.error) return nb.error;
    if (!nb.ok) return std::string("kind invariant needs `text`");
  } else if (kind == "component" || kind == "layer") {
    NonBlank nb = non_blank(entry, "name");
    if (nb.error) return nb.error;
    if (!nb.ok) return fmt::format("kind {} needs `name`", kind);
    if (kind == "component") {
      if (!string_list(entry, "paths")) {
        return std::string("kind component needs `paths`: a non-empty array of non-empty strings");
      }
    } else {
      if (!rank_of(entry.find("rank"))) return std::string("kind layer needs `rank`: an integer 0..=4294967295");
      if (!string_list(entry, "components")) {
        return std::string("kind layer needs `components`: a non-empty array of non-empty strings");
      }
      const JsonValue* strict = entry.find("strict");
      if (strict && !strict->is_null() && strict->kind != json::Kind::Bool) return std::string("`strict` must be a bool");
    }
  }
  StringField scope = string_field(entry, "scope");
  if (scope.error) return scope.error;
  return check_categories(entry);
}

// Stable sort by key; each key computed once.
void sort_by_key(std::vector<JsonValue>& entries) {
  std::vector<std::pair<std::pair<std::string, std::string>, size_t>> keyed;
  keyed.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) keyed.emplace_back(entry_key(entries[i]), i);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<JsonValue> sorted;
  sorted.reserve(entries.size());
  for (auto& k : keyed) sorted.push_back(std::move(entries[k.second]));
  entries = std::move(sorted);
}

// The elements of a JSON payload holding an array.
std::optional<std::vector<JsonValue>> entry_array(const CellPayload& payload) { return cells::entry_items(payload); }

// Trimmed non-blank text of a string field; nothing for anything else.
std::optional<std::string> trimmed_text(const JsonValue& obj, std::string_view key) {
  const JsonValue* v = obj.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  std::string_view t = uc::trim(v->text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

StringField string_field(const JsonValue& object, std::string_view key) {
  const JsonValue* v = object.find(key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return {std::nullopt, fmt::format("`{}` must be a string", key)};
  return {v->text, std::nullopt};
}

std::optional<std::vector<std::string>> string_list(const JsonValue& object, std::string_view key) {
  const JsonValue* v = object.find(key);
  if (!v || !v->is_array() || v->items.empty()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(v->items.size());
  for (const JsonValue& item : v->items) {
    if (!item.is_string() || uc::is_blank(item.text)) return std::nullopt;
    out.emplace_back(uc::trim(item.text));
  }
  return out;
}

std::optional<std::string> validate_entry(tarv_core::CellTypeId cell, const JsonValue& entry) {
  if (!entry.is_object()) return std::string("entry must be a JSON object");

  StringField source = string_field(entry, "source");
  if (source.error) return source.error;
  if (!source.value || !is_one_of(*source.value, kSources)) {
    std::string shown = source.value ? "Some(" + uc::quoted(*source.value) + ")" : "None";
    return fmt::format("`source` {} is not one of {}", shown, joined(kSources));
  }

  StringField id = string_field(entry, "id");
  if (id.error) return id.error;
  if (!id.value) return std::string("`id` is required");
  size_t chars = uc::char_count(*id.value);
  if (chars < 1 || chars > kMaxEntryIdChars || has_control(*id.value)) {
    return fmt::format("`id` {} must be 1..={} chars with no control chars", uc::quoted(*id.value), kMaxEntryIdChars);
  }

  switch (cell.value) {
    case cell_type::CONSTRAINT.value:
      return validate_constraint(entry);
    case cell_type::DECISION.value: {
      StringField status = string_field(entry, "status");
      if (status.error) return status.error;
      NonBlank title = non_blank(entry, "title");
      if (title.error) return title.error;
      if (title.ok) return std::nullopt;
      NonBlank text = non_blank(entry, "text");
      if (text.error) return text.error;
      if (text.ok) return std::nullopt;
      return std::string("a DECISION needs `title` or `text`");
    }
    case cell_type::CONV.value: {
      StringField text = string_field(entry, "text");
      if (text.error) return text.error;
      size_t n = text.value ? uc::char_count(*text.value) : 0;
      if (n > kMaxConvTextChars || !text.value || uc::is_blank(*text.value)) {
        return fmt::format("`text` must be 1..={} chars (got {})", kMaxConvTextChars, n);
      }
      for (std::string_view key : {"by", "at"}) {
        StringField f = string_field(entry, key);
        if (f.error) return f.error;
      }
      return std::nullopt;
    }
    case cell_type::VECTOR.value:
      return std::string("VECTOR takes a vector payload, not an entry");
    default:
      return fmt::format("cell type {} takes no external entries", cell);
  }
}

std::pair<std::string, std::string> entry_key(const JsonValue& entry) {
  std::pair<std::string, std::string> key;
  if (const JsonValue* s = entry.find("source"); s && s->is_string()) key.first = s->text;
  if (const JsonValue* i = entry.find("id"); i && i->is_string()) key.second = i->text;
  return key;
}

CellPayload entries_payload(std::vector<JsonValue> entries) {
  sort_by_key(entries);
  return CellPayload::json(canonical_json(JsonValue::of_array(std::move(entries))));
}

Checked<CellPayload> merge_entry(const std::optional<CellPayload>& existing, const JsonValue& entry) {
  const JsonValue* one[] = {&entry};
  return merge_entries(existing, one);
}

Checked<CellPayload> merge_entries(const std::optional<CellPayload>& existing,
                                   std::span<const JsonValue* const> entries) {
  std::vector<JsonValue> list;
  if (existing) {
    auto items = entry_array(*existing);
    if (!items) return Checked<CellPayload>::fail("the existing cell is not an entry array");
    list = std::move(*items);
  }
  // A later entry of a key takes the place of an earlier one; each replaces
  // every existing entry of its key.
  std::vector<JsonValue> fresh;
  fresh.reserve(entries.size());
  std::map<std::pair<std::string, std::string>, size_t> slot;
  for (const JsonValue* entry : entries) {
    JsonValue copy = canonical(*entry);
    if (copy.is_object()) {
      for (auto& m : copy.members) {
        if (m.key == "status" && m.value.is_string()) m.value.text = uc::to_lower(m.value.text);
      }
    }
    auto [it, added] = slot.try_emplace(entry_key(copy), fresh.size());
    if (added)
      fresh.push_back(std::move(copy));
    else
      fresh[it->second] = std::move(copy);
  }
  std::erase_if(list, [&](const JsonValue& e) { return slot.contains(entry_key(e)); });
  list.reserve(list.size() + fresh.size());
  for (auto& e : fresh) list.push_back(std::move(e));
  return Checked<CellPayload>::ok(entries_payload(std::move(list)));
}

std::optional<CellPayload> remove_entry(const CellPayload& payload, std::string_view source, std::string_view id) {
  auto items = entry_array(payload);
  if (!items) return payload;
  std::erase_if(*items, [&](const JsonValue& e) {
    auto key = entry_key(e);
    return key.first == source && key.second == id;
  });
  if (items->empty()) return std::nullopt;
  return entries_payload(std::move(*items));
}

std::string_view ConstraintKind::name() const {
  static constexpr std::array<std::string_view, 6> kNames{"forbid_edge", "no_cycle", "invariant",
                                                          "component",   "layer",    "allow"};
  return kNames[v.index()];
}

std::optional<ConstraintRule> constraint_rule(const JsonValue& entry) {
  if (!entry.is_object()) return std::nullopt;
  const JsonValue* kv = entry.find("kind");
  if (!kv || !kv->is_string() || !is_one_of(kv->text, kKinds)) return std::nullopt;
  const std::string& kind = kv->text;

  ConstraintRule rule;
  if (kind == "forbid_edge" || kind == "allow") {
    auto from = trimmed_text(entry, "from");
    auto to = trimmed_text(entry, "to");
    if (!from || !to) return std::nullopt;
    if (kind == "allow") {
      rule.kind.v = ConstraintKind::Allow{std::move(*from), std::move(*to)};
    } else {
      rule.kind.v = ConstraintKind::ForbidEdge{std::move(*from), std::move(*to)};
    }
  } else if (kind == "invariant") {
    auto text = trimmed_text(entry, "text");
    if (!text) return std::nullopt;
    rule.kind.v = ConstraintKind::Invariant{std::move(*text)};
  } else if (kind == "component") {
    auto name = trimmed_text(entry, "name");
    auto paths = string_list(entry, "paths");
    if (!name || !paths) return std::nullopt;
    rule.kind.v = ConstraintKind::Component{std::move(*name), std::move(*paths)};
  } else if (kind == "layer") {
    auto name = trimmed_text(entry, "name");
    auto rank = rank_of(entry.find("rank"));
    auto components = string_list(entry, "components");
    if (!name || !rank || !components) return std::nullopt;
    bool strict = false;
    if (const JsonValue* s = entry.find("strict"); s && !s->is_null()) {
      if (s->kind != json::Kind::Bool) return std::nullopt;
      strict = s->boolean;
    }
    rule.kind.v = ConstraintKind::Layer{std::move(*name), *rank, std::move(*components), strict};
  } else {
    std::optional<std::string> scope;
    if (const JsonValue* s = entry.find("scope"); s && !s->is_null()) {
      if (!s->is_string()) return std::nullopt;
      scope = s->text;
    }
    rule.kind.v = ConstraintKind::NoCycle{std::move(scope)};
  }

  if (const JsonValue* c = entry.find("categories"); c && !c->is_null()) {
    if (!c->is_array()) return std::nullopt;
    for (const JsonValue& item : c->items) {
      if (!item.is_string()) return std::nullopt;
      rule.categories.push_back(item.text);
    }
  }

  auto id = trimmed_text(entry, "id");
  auto source = trimmed_text(entry, "source");
  if (!id || !source) return std::nullopt;
  rule.id = std::move(*id);
  rule.source = std::move(*source);

  StringField decl = string_field(entry, "decl");
  if (decl.error) return std::nullopt;
  rule.decl = std::move(decl.value);
  return rule;
}

std::vector<ConstraintRule> parse_constraints(const CellPayload& payload) {
  std::vector<ConstraintRule> out;
  auto items = entry_array(payload);
  if (!items) return out;
  for (const JsonValue& e : *items) {
    if (auto r = constraint_rule(e)) out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace tarv_code_domain::external_inputs
