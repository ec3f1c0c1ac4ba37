#include "engine/src/contracts/avro_rules.h"

#include <algorithm>
#include <array>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "engine/src/contracts/json_rules.h"

namespace tarv_engine::contract_fields {

namespace {

AvroTy named(std::string_view text) {
  AvroTy t;
  t.name = std::string(text);
  return t;
}

AvroTy parse_at(std::string_view text, int depth) {
  if (depth >= AvroTy::kMaxDepth) return named(text);
  auto pieces = split_top(text);
  if (pieces.size() > 1) {
    AvroTy u;
    u.kind = AvroTy::Kind::Union;
    for (std::string_view p : pieces) u.members.push_back(parse_at(p, depth + 1));
    return u;
  }
  auto wrapped = [&](std::string_view open, AvroTy::Kind kind) -> std::optional<AvroTy> {
    if (text.size() < open.size() + 1 || text.substr(0, open.size()) != open || text.back() != '>')
      return std::nullopt;
    AvroTy t;
    t.kind = kind;
    t.members.push_back(parse_at(text.substr(open.size(), text.size() - open.size() - 1), depth + 1));
    return t;
  };
  if (auto a = wrapped("array<", AvroTy::Kind::Array)) return std::move(*a);
  if (auto m = wrapped("map<", AvroTy::Kind::Map)) return std::move(*m);
  if (!text.empty() && text.back() == ')') {
    size_t open = text.find('(');
    if (open != std::string_view::npos && open < text.size() - 1) {
      AvroTy t = named(text.substr(0, open));
      t.logical = std::string(text.substr(open + 1, text.size() - open - 2));
      return t;
    }
  }
  return named(text);
}

bool promotes(std::string_view w, std::string_view r) {
  return (w == "int" && (r == "long" || r == "float" || r == "double")) ||
         (w == "long" && (r == "float" || r == "double")) || (w == "float" && r == "double") ||
         (w == "string" && r == "bytes") || (w == "bytes" && r == "string");
}

bool primitive(std::string_view n) {
  static constexpr std::array<std::string_view, 8> kNames{"null", "boolean", "int", "long",
                                                          "float", "double", "bytes", "string"};
  return std::find(kNames.begin(), kNames.end(), n) != kNames.end();
}

}  // namespace

AvroTy AvroTy::parse(std::string_view text) { return parse_at(text, 0); }

std::string_view last_segment(std::string_view name) {
  size_t cut = name.find_last_of(".:");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

AvroCompat avro_resolve(const AvroTy& w0, const AvroTy& r0) {
  const AvroTy* w = &w0;
  const AvroTy* r = &r0;
  // Arrays and maps are walked in place; unions recurse, and their depth is
  // bounded by the parse.
  for (;;) {
    if (*w == *r) return AvroCompat::Identical;
    if (w->kind == AvroTy::Kind::Union) {
      if (w->members.empty()) return AvroCompat::Incompatible;
      AvroCompat worst = AvroCompat::Identical;
      for (const AvroTy& m : w->members) worst = std::max(worst, avro_resolve(m, *r));
      return worst >= AvroCompat::Promotion ? worst : AvroCompat::Resolves;
    }
    switch (r->kind) {
      case AvroTy::Kind::Union: {
        if (r->members.empty()) return AvroCompat::Incompatible;
        AvroCompat best = AvroCompat::Incompatible;
        for (const AvroTy& m : r->members) best = std::min(best, avro_resolve(*w, m));
        return best == AvroCompat::Identical ? AvroCompat::Resolves : best;
      }
      case AvroTy::Kind::Array:
      case AvroTy::Kind::Map:
        if (w->kind != r->kind || w->members.empty() || r->members.empty()) return AvroCompat::Incompatible;
        w = &w->members.front();
        r = &r->members.front();
        continue;
      case AvroTy::Kind::Named:
        if (w->kind != AvroTy::Kind::Named) return AvroCompat::Incompatible;
        if (w->name == r->name) return AvroCompat::Resolves;
        if (promotes(w->name, r->name)) return AvroCompat::Promotion;
        if (primitive(w->name) || primitive(r->name)) return AvroCompat::Incompatible;
        return last_segment(w->name) == last_segment(r->name) ? AvroCompat::Resolves : AvroCompat::Incompatible;
    }
    return AvroCompat::Incompatible;
  }
}

Diff avro_rules(const Schema& writer, const Schema& reader) {
  static const FieldList kNone;
  const FieldList* wf = writer.section("fields");
  const FieldList* rf = reader.section("fields");
  if (!wf) wf = &kNone;
  if (!rf) rf = &kNone;
  absl::flat_hash_map<std::string_view, const Field*> by_name;
  for (const Field& f : *rf) by_name[f.name] = &f;
  absl::flat_hash_set<std::string_view> writer_names;
  for (const Field& f : *wf) writer_names.insert(f.name);
  Diff diff;
  for (const Field& w : *wf) {
    auto it = by_name.find(w.name);
    if (it == by_name.end()) {
      if (reader.truncated)
        diff.truncated = true;
      else
        diff.push("fields", w.name, "producer_only", w.type, std::nullopt, "avro_writer_field_ignored", false);
      continue;
    }
    const Field& r = *it->second;
    if (!w.type || !r.type) {
      diff.push("fields", w.name, "unknown", w.type, r.type, "avro_no_schema", false);
      continue;
    }
    if (*w.type == *r.type) continue;
    switch (avro_resolve(AvroTy::parse(*w.type), AvroTy::parse(*r.type))) {
      case AvroCompat::Identical:
      case AvroCompat::Resolves: diff.push("fields", w.name, "type", w.type, r.type, "avro_type_resolves", false); break;
      case AvroCompat::Promotion: diff.push("fields", w.name, "type", w.type, r.type, "avro_promotion", false); break;
      case AvroCompat::Incompatible:
        diff.push("fields", w.name, "type", w.type, r.type, "avro_type_changed", true);
        break;
    }
  }
  for (const Field& r : *rf) {
    if (writer_names.contains(r.name)) continue;
    if (writer.truncated) {
      diff.truncated = true;
      continue;
    }
    if (r.has_default)
      diff.push("fields", r.name, "consumer_only", std::nullopt, r.type, "avro_reader_field_default", false);
    else
      diff.push("fields", r.name, "consumer_only", std::nullopt, r.type, "avro_reader_field_no_default", true);
  }
  return diff;
}

}  // namespace tarv_engine::contract_fields
