#include "engine/src/contracts/json_rules.h"

#include <set>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

namespace tarv_engine::contract_fields {

std::vector<std::string_view> split_top(std::string_view text) {
  std::vector<std::string_view> out;
  size_t depth = 0, start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '(' || c == '<') {
      ++depth;
    } else if (c == ')' || c == '>') {
      if (depth > 0) --depth;
    } else if (c == '|' && depth == 0) {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(text.substr(start));
  return out;
}

TypePart TypePart::of(std::string_view piece) {
  if (!piece.empty() && piece.back() == ')') {
    size_t open = piece.find('(');
    if (open != std::string_view::npos && open < piece.size() - 1)
      return TypePart{piece.substr(0, open), piece.substr(open + 1, piece.size() - open - 2)};
  }
  return TypePart{piece, std::nullopt};
}

namespace {

bool covers(const TypePart& to, const TypePart& from) {
  bool base = to.base == from.base || (from.base == "integer" && to.base == "number");
  bool format = !to.format || (from.format && *from.format == *to.format);
  return base && format;
}

}  // namespace

TypeChange json_type_change(std::string_view from, std::string_view to) {
  if (from == to || to == "any") return TypeChange::None;
  if (from == "any") return TypeChange::Untyped;
  std::vector<TypePart> to_parts;
  for (std::string_view p : split_top(to)) to_parts.push_back(TypePart::of(p));
  for (std::string_view p : split_top(from)) {
    TypePart f = TypePart::of(p);
    bool ok = false;
    for (const TypePart& t : to_parts)
      if (covers(t, f)) {
        ok = true;
        break;
      }
    if (!ok) return TypeChange::Changed;
  }
  return TypeChange::Widened;
}

int type_change_code(TypeChange c) {
  switch (c) {
    case TypeChange::None: return -1;
    case TypeChange::Widened: return 0;
    case TypeChange::Changed: return 1;
    case TypeChange::Untyped: return 2;
  }
  return 1;
}

bool is_ref_text(std::string_view t) {
  auto ends = [&](std::string_view suffix) {
    return t.size() >= suffix.size() && t.substr(t.size() - suffix.size()) == suffix;
  };
  return t.find('#') != std::string_view::npos || t.find('/') != std::string_view::npos || ends(".yaml") ||
         ends(".yml") || ends(".json");
}

bool is_ref(const std::optional<std::string>& type) { return type && is_ref_text(*type); }

std::vector<std::string_view> parents_of(std::string_view name) {
  std::vector<std::string_view> out;
  for (size_t i = 1; i < name.size(); ++i)
    if (name[i] == '.' || name[i] == '[') out.push_back(name.substr(0, i));
  return out;
}

const SectionRules MESSAGE_RULES{std::nullopt, std::pair<std::string_view, bool>{"producer_extra_field", false},
                                 {"consumer_field_not_produced", true}, true};
const SectionRules REQUEST_RULES{"missing_required_field", std::nullopt, {"undeclared_request_field", false}, false};
const SectionRules RESPONSE_RULES{std::nullopt, std::nullopt, {"consumer_expects_undeclared_field", true}, false};

namespace {

using Index = absl::flat_hash_map<std::string_view, const Field*>;

Index index_of(const FieldList& fields) {
  Index out;
  for (const Field& f : fields) out[f.name] = &f;  // a later name replaces an earlier one
  return out;
}

// A field's type on one side: absent when the side has no such field or the
// field has no type.
std::optional<std::string> type_in(const Index& idx, std::string_view name) {
  auto it = idx.find(name);
  if (it == idx.end()) return std::nullopt;
  return it->second->type;
}

// "$ref" on one side: no field, or the field with its optional type.
std::optional<std::optional<std::string>> ref_of(const Index& idx) {
  auto it = idx.find("$ref");
  if (it == idx.end()) return std::nullopt;
  return it->second->type;
}

}  // namespace

void json_section(Diff& diff, std::string_view section, const SectionSide& producer, const SectionSide& consumer,
                  const SectionRules& rules) {
  Index p = index_of(producer.fields), c = index_of(consumer.fields);
  auto pref = ref_of(p), cref = ref_of(c);
  if (pref != cref) {
    diff.push(section, "$ref", "unknown", pref ? *pref : std::nullopt, cref ? *cref : std::nullopt, "unresolved_ref",
              false);
    return;
  }
  absl::flat_hash_set<std::string_view> refs;
  for (const Field& f : producer.fields)
    if (is_ref(f.type)) refs.insert(f.name);
  for (const Field& f : consumer.fields)
    if (is_ref(f.type)) refs.insert(f.name);
  absl::flat_hash_set<std::string_view> reported;  // names of the fields lists
  std::set<std::string> unresolved;
  auto unresolved_once = [&](std::string_view name, std::optional<std::string> pt, std::optional<std::string> ctp) {
    if (!unresolved.insert(std::string(name)).second) return;
    diff.push(section, name, "unknown", std::move(pt), std::move(ctp), "unresolved_ref", false);
  };
  auto parent_reported = [&](std::string_view name) {
    for (std::string_view par : parents_of(name))
      if (reported.contains(par)) return true;
    return false;
  };

  for (const Field& f : consumer.fields) {
    const std::string& n = f.name;
    std::optional<std::string_view> ref_parent;
    for (std::string_view par : parents_of(n))
      if (refs.contains(par)) {
        ref_parent = par;
        break;
      }
    if (ref_parent) {
      auto pt = type_in(p, *ref_parent), ctp = type_in(c, *ref_parent);
      if (pt != ctp) unresolved_once(*ref_parent, pt, ctp);
      continue;
    }
    auto hit = p.find(n);
    if (hit != p.end()) {
      const std::optional<std::string>& pt = hit->second->type;
      if (pt == f.type) continue;
      if (is_ref(pt) || is_ref(f.type)) {
        unresolved_once(n, pt, f.type);
        continue;
      }
      if (!rules.compare_types) continue;
      switch (json_type_change(pt ? *pt : "any", f.type ? *f.type : "any")) {
        case TypeChange::None: break;
        case TypeChange::Widened: diff.push(section, n, "type", pt, f.type, "type_widened", false); break;
        case TypeChange::Changed: diff.push(section, n, "type", pt, f.type, "type_changed", true); break;
        case TypeChange::Untyped: diff.push(section, n, "unknown", pt, f.type, "untyped", false); break;
      }
      continue;
    }
    if (parent_reported(n)) continue;
    if (producer.truncated) {
      diff.truncated = true;
      continue;
    }
    reported.insert(n);
    diff.push(section, n, "consumer_only", std::nullopt, f.type, rules.consumer_only.first,
              rules.consumer_only.second);
  }

  for (const Field& f : producer.fields) {
    const std::string& n = f.name;
    if (c.contains(n)) continue;
    bool skip = false;
    for (std::string_view par : parents_of(n))
      if (refs.contains(par) || reported.contains(par)) skip = true;
    if (skip) continue;
    std::string_view rule;
    bool breaking = false;
    if (rules.missing_required && f.required) {
      size_t dot = n.rfind('.');
      if (dot != std::string::npos && !c.contains(std::string_view(n).substr(0, dot))) continue;
      rule = *rules.missing_required;
      breaking = true;
    } else if (!rules.producer_only) {
      continue;
    } else {
      rule = rules.producer_only->first;
      breaking = rules.producer_only->second;
    }
    if (consumer.truncated) {
      diff.truncated = true;
      continue;
    }
    reported.insert(n);
    diff.push(section, n, "producer_only", f.type, std::nullopt, rule, breaking);
  }
}

}  // namespace tarv_engine::contract_fields
