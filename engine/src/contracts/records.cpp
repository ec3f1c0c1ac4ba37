#include "engine/src/contracts/records.h"

#include <algorithm>

namespace tarv_engine::contract_fields {

void Diff::push(std::string_view section, std::string_view field, std::string_view change,
                std::optional<std::string> producer, std::optional<std::string> consumer, std::string_view rule,
                bool breaking) {
  changes.push_back(FieldChange{std::string(section), std::string(field), std::string(change), std::move(producer),
                                std::move(consumer), std::string(rule), breaking});
}

bool Diff::any_breaking() const {
  return std::any_of(changes.begin(), changes.end(), [](const FieldChange& c) { return c.breaking; });
}

bool Diff::any_change(std::string_view change) const {
  return std::any_of(changes.begin(), changes.end(), [&](const FieldChange& c) { return c.change == change; });
}

bool Diff::any_rule(std::string_view rule) const {
  return std::any_of(changes.begin(), changes.end(), [&](const FieldChange& c) { return c.rule == rule; });
}

void write_side(tarv_core::json::Writer& w, const FieldSide& side) {
  w.begin_object().member_u64("repo_id", side.repo_id).member("qname", side.qname).member("format", side.format);
  w.member_or_null("file", side.file);
  w.member_or_null("line", side.line);
  w.end_object();
}

void write_side(tarv_core::json::Writer& w, const std::optional<FieldSide>& side) {
  if (side)
    write_side(w, *side);
  else
    w.null();
}

void write_change(tarv_core::json::Writer& w, const FieldChange& c) {
  w.begin_object().member("section", c.section).member("field", c.field).member("change", c.change);
  w.member_or_null("producer", c.producer);
  w.member_or_null("consumer", c.consumer);
  w.member("rule", c.rule).member_bool("breaking", c.breaking).end_object();
}

void write_changes(tarv_core::json::Writer& w, const std::vector<FieldChange>& changes) {
  w.begin_array();
  for (const FieldChange& c : changes) write_change(w, c);
  w.end_array();
}

}  // namespace tarv_engine::contract_fields
