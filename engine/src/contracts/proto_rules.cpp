#include "engine/src/contracts/proto_rules.h"

#include <optional>
#include <string_view>

#include "core/src/ascii.h"

namespace tarv_engine::contract_fields {

namespace {

const FieldList kNoFields;

const FieldList& fields_of(const Schema& s) {
  const FieldList* f = s.section("fields");
  return f ? *f : kNoFields;
}

using tarv_core::ascii::parse_u64;
using tarv_core::ascii::trim_c_space;

bool ends_with_dotted(std::string_view text, std::string_view tail) {
  return text.size() > tail.size() && text.substr(text.size() - tail.size()) == tail &&
         text[text.size() - tail.size() - 1] == '.';
}

std::string label(bool repeated) { return repeated ? "repeated" : "singular"; }

}  // namespace

ProtoIndex proto_index(const FieldList& fields) {
  ProtoIndex idx;
  for (const Field& f : fields) {
    if (f.number) idx.by_number.try_emplace(*f.number, &f);
    idx.by_name.try_emplace(f.name, &f);
  }
  return idx;
}

void proto_same_slot(Diff& diff, const Field& f, const Field& g) {
  std::string ft = f.type.value_or(""), gt = g.type.value_or("");
  if (ft != gt && !ends_with_dotted(ft, gt) && !ends_with_dotted(gt, ft))
    diff.push("fields", f.name, "type", ft, gt, "proto_wire_type", true);
  if (f.repeated != g.repeated)
    diff.push("fields", f.name, "label", label(f.repeated), label(g.repeated), "proto_cardinality_changed", true);
  if (f.name != g.name) diff.push("fields", f.name, "name", f.name, g.name, "proto_renamed", false);
}

bool reserves(std::span<const std::string> entries, uint64_t number) {
  for (const std::string& e : entries) {
    std::string_view entry(e);
    size_t to = entry.find(" to ");
    if (to != std::string_view::npos) {
      std::string_view hi_text = trim_c_space(entry.substr(to + 4));
      std::optional<uint64_t> hi;
      if (hi_text == "max") {
        hi = UINT64_MAX;
      } else {
        hi = parse_u64(hi_text);
        if (!hi) continue;
      }
      auto lo = parse_u64(trim_c_space(entry.substr(0, to)));
      if (lo && *lo <= number && number <= *hi) return true;
      continue;
    }
    auto v = parse_u64(trim_c_space(entry));
    if (v && *v == number) return true;
  }
  return false;
}

Diff proto_rules(const Schema& producer, const Schema& consumer) {
  Diff diff;
  const FieldList& pf = fields_of(producer);
  const FieldList& cf = fields_of(consumer);
  ProtoIndex pi = proto_index(pf), ci = proto_index(cf);
  for (const Field& f : pf) {
    bool by_number = false;
    if (f.number) {
      auto g = ci.by_number.find(*f.number);
      if (g != ci.by_number.end()) {
        proto_same_slot(diff, f, *g->second);
        by_number = true;
      }
    }
    auto h = ci.by_name.find(f.name);
    if (h != ci.by_name.end()) {
      const Field& hf = *h->second;
      if (f.number && hf.number) {
        if (*f.number != *hf.number)
          diff.push("fields", f.name, "number", std::to_string(*f.number), std::to_string(*hf.number),
                    "proto_number_changed", true);
      } else if (!by_number) {
        proto_same_slot(diff, f, hf);
      }
      continue;
    }
    if (by_number) continue;
    if (f.number && reserves(consumer.reserved, *f.number)) {
      diff.push("fields", f.name, "reserved", f.type, std::string("reserved"), "proto_reserved_reused", true);
      continue;
    }
    if (consumer.truncated) {
      diff.truncated = true;
      continue;
    }
    diff.push("fields", f.name, "producer_only", f.type, std::nullopt, "proto_unknown_field", false);
  }
  for (const Field& g : cf) {
    if (g.number && pi.by_number.contains(*g.number)) continue;
    if (pi.by_name.contains(g.name)) continue;
    if (g.number && reserves(producer.reserved, *g.number)) {
      diff.push("fields", g.name, "reserved", std::string("reserved"), g.type, "proto_reserved_reused", true);
      continue;
    }
    if (producer.truncated) {
      diff.truncated = true;
      continue;
    }
    diff.push("fields", g.name, "consumer_only", std::nullopt, g.type, "proto_unknown_field", false);
  }
  return diff;
}

}  // namespace tarv_engine::contract_fields
