// How one section of a contract may evolve between a revision and the
// working tree. Who reads the section decides the direction of a type test:
// a request is written by old clients and read by the new server, a response
// written by the new server and read by old clients, a payload read by
// consumers of either version.
#include <algorithm>
#include <set>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "engine/src/contracts/contract_breaks.h"
#include "engine/src/contracts/json_rules.h"

namespace tarv_engine::contract_breaks {

using contract_fields::Field;
using contract_fields::is_ref;
using contract_fields::parents_of;

const SectionRules REQUEST_RULES{"request_type_changed",
                                 "request_type_widened",
                                 {"request_field_removed", false},
                                 {"request_field_added", false},
                                 {"new_required_request_field", true},
                                 {"new_required_request_field", true},
                                 {"request_field_now_optional", false},
                                 SectionRules::Direction::Request};
const SectionRules RESPONSE_RULES{"response_type_changed",
                                  "response_type_narrowed",
                                  {"response_field_removed", true},
                                  {"response_field_added", false},
                                  {"response_field_added", false},
                                  {"response_field_now_required", false},
                                  {"response_field_now_optional", true},
                                  SectionRules::Direction::Response};
const SectionRules PAYLOAD_RULES{"payload_type_changed",
                                 "payload_type_changed",
                                 {"payload_field_removed", true},
                                 {"payload_field_added", false},
                                 {"payload_field_added", false},
                                 {"payload_field_now_required", false},
                                 {"payload_field_now_optional", true},
                                 SectionRules::Direction::Payload};

namespace {

using Index = absl::flat_hash_map<std::string_view, const Field*>;

Index index_of(const FieldList& fields) {
  Index out;
  for (const Field& f : fields) out[f.name] = &f;
  return out;
}

std::optional<std::string> type_in(const Index& idx, std::string_view name) {
  auto it = idx.find(name);
  return it == idx.end() ? std::nullopt : it->second->type;
}

std::string req(bool required) { return required ? "required" : "optional"; }

// The change of a field whose two sides declare different, unreferenced
// types; an absent type counts as "any".
void push_type_change(Diff& diff, std::string_view section, std::string_view name,
                      const std::optional<std::string>& old_type, const std::optional<std::string>& new_type,
                      const SectionRules& rules) {
  const std::string ot = old_type.value_or("any"), nt = new_type.value_or("any");
  if (rules.direction == SectionRules::Direction::Payload) {
    if (ot == "any" || nt == "any")
      diff.push(section, name, "unknown", old_type, new_type, "untyped", false);
    else
      diff.push(section, name, "type", old_type, new_type, rules.type_changed, true);
    return;
  }
  auto verdict = rules.direction == SectionRules::Direction::Request ? contract_fields::json_type_change(ot, nt)
                                                                     : contract_fields::json_type_change(nt, ot);
  switch (verdict) {
    case contract_fields::TypeChange::None:
    case contract_fields::TypeChange::Widened:
      diff.push(section, name, "type", old_type, new_type, rules.type_relaxed, false);
      break;
    case contract_fields::TypeChange::Changed:
      diff.push(section, name, "type", old_type, new_type, rules.type_changed, true);
      break;
    case contract_fields::TypeChange::Untyped:
      diff.push(section, name, "unknown", old_type, new_type, "untyped", false);
      break;
  }
}

// A request value is named by its array-ness: a property tags that becomes
// a list is named tags[] from then on, and a body that becomes a list is
// named [] where an object body names only its properties and a scalar
// body is $. The old client still sends the old shape, so a request value
// that only changed its name this way changed its type. `base` is the
// shorter name of the two ($ for the body); the value at it is its own
// field's type, "array" when only base[] is declared, and "object" for an
// object body.
std::string_view base_of(std::string_view name) {
  if (name == "[]") return "$";
  if (name.size() > 2 && name.ends_with("[]")) return name.substr(0, name.size() - 2);
  return name;
}

std::string array_of(std::string_view base) { return base == "$" ? "[]" : std::string(base) + "[]"; }

bool object_body(const FieldList& fields) {
  return !fields.empty() && std::none_of(fields.begin(), fields.end(), [](const Field& f) {
    return f.name == "$" || f.name.starts_with("[]");
  });
}

// The declared value at `base`, with its type (absent when its field has none).
std::optional<std::optional<std::string>> value_at(const Index& idx, bool object, std::string_view base) {
  if (auto it = idx.find(base); it != idx.end()) return it->second->type;
  if (idx.contains(array_of(base))) return std::optional<std::string>("array");
  if (base == "$" && object) return std::optional<std::string>("object");
  return std::nullopt;
}

}  // namespace

void evolve_section(Diff& diff, std::string_view section, const SectionSide& old_side, const SectionSide& new_side,
                    const SectionRules& rules) {
  Index o = index_of(old_side.fields), n = index_of(new_side.fields);
  auto oref = o.find("$ref"), nref = n.find("$ref");
  if (oref != o.end() || nref != n.end()) {
    bool same = oref != o.end() && nref != n.end() && oref->second->type == nref->second->type;
    if (!same) {
      diff.push(section, "$ref", "unknown", type_in(o, "$ref"), type_in(n, "$ref"), "unresolved_ref", false);
      return;
    }
  }
  absl::flat_hash_set<std::string_view> refs;
  for (const Field& f : old_side.fields)
    if (is_ref(f.type)) refs.insert(f.name);
  for (const Field& f : new_side.fields)
    if (is_ref(f.type)) refs.insert(f.name);
  std::set<std::string, std::less<>> unresolved;
  auto unresolved_once = [&](std::string_view name) {
    if (!unresolved.insert(std::string(name)).second) return;
    diff.push(section, name, "unknown", type_in(o, name), type_in(n, name), "unresolved_ref", false);
  };
  absl::flat_hash_set<std::string_view> removed, added;
  const bool request = rules.direction == SectionRules::Direction::Request;
  const bool old_object = object_body(old_side.fields), new_object = object_body(new_side.fields);
  std::set<std::string, std::less<>> reshaped;
  // A request field missing on one side under its own name whose value the
  // other side declares under its other array-ness: one type change at the
  // base name, and neither side's name nor its members count as removed or
  // added.
  auto reshape = [&](std::string_view name) {
    if (!request) return false;
    if (reshaped.contains(name)) return true;
    const std::string_view base = base_of(name);
    auto ot = value_at(o, old_object, base), nt = value_at(n, new_object, base);
    if (!ot || !nt || *ot == *nt || is_ref(*ot) || is_ref(*nt)) return false;
    for (std::string k : {std::string(base), array_of(base)}) {
      const std::string& kept = *reshaped.insert(std::move(k)).first;  // set nodes keep the views valid
      removed.insert(kept);
      added.insert(kept);
    }
    push_type_change(diff, section, base, *ot, *nt, rules);
    return true;
  };

  for (const Field& f : old_side.fields) {
    std::optional<std::string_view> ref_prefix;
    for (std::string_view p : parents_of(f.name))
      if (refs.contains(p)) {
        ref_prefix = p;
        break;
      }
    if (ref_prefix) {
      if (type_in(o, *ref_prefix) != type_in(n, *ref_prefix)) unresolved_once(*ref_prefix);
      continue;
    }
    auto hit = n.find(f.name);
    if (hit != n.end()) {
      const Field& g = *hit->second;
      if (f.type != g.type) {
        if (is_ref(f.type) || is_ref(g.type)) {
          unresolved_once(f.name);
        } else {
          push_type_change(diff, section, f.name, f.type, g.type, rules);
        }
      }
      if (f.required != g.required) {
        const auto& rule = g.required ? rules.now_required : rules.now_optional;
        diff.push(section, f.name, "required", req(f.required), req(g.required), rule.first, rule.second);
      }
      continue;
    }
    bool under_removed = false;
    for (std::string_view p : parents_of(f.name))
      if (removed.contains(p)) under_removed = true;
    if (under_removed) continue;
    if (new_side.truncated) {
      diff.truncated = true;
      continue;
    }
    if (reshape(f.name)) continue;
    removed.insert(f.name);
    diff.push(section, f.name, "producer_only", f.type, std::nullopt, rules.removed.first, rules.removed.second);
  }

  for (const Field& g : new_side.fields) {
    if (o.contains(g.name)) continue;
    bool skip = false;
    for (std::string_view p : parents_of(g.name))
      if (refs.contains(p) || added.contains(p)) skip = true;
    if (skip) continue;
    if (old_side.truncated) {
      diff.truncated = true;
      continue;
    }
    if (reshape(g.name)) continue;
    added.insert(g.name);
    const auto& rule = g.required ? rules.added_required : rules.added_optional;
    diff.push(section, g.name, "consumer_only", std::nullopt, g.type, rule.first, rule.second);
  }
}

}  // namespace tarv_engine::contract_breaks
