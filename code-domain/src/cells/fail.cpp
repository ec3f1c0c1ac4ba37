#include "code-domain/src/cells/fail.h"

#include "code-domain/src/cell_type.h"

namespace tarv_code_domain::cells {

namespace json = tarv_core::json;
using FailFieldError = std::optional<json::Error>;

json::Value to_entry(const FailEntryOut& e) {
  std::vector<json::Member> m;
  auto add = [&](std::string k, json::Value v) { m.push_back(json::Member{std::move(k), std::move(v)}); };
  add("id", json::Value::of_string(e.id));
  add("test", json::Value::of_string(e.test));
  add("role", json::Value::of_string(e.implicated ? "implicated" : "test"));
  if (e.via) add("via", json::Value::of_string(*e.via));
  if (e.frame) add("frame", json::Value::of_u64(*e.frame));
  add("source", json::Value::of_string(e.source));
  add("report", json::Value::of_string(e.report));
  add("status", json::Value::of_string(e.status));
  if (e.message) add("message", json::Value::of_string(*e.message));
  if (e.run) add("run", json::Value::of_string(*e.run));
  if (e.redacted) add("redacted", json::Value::of_bool(true));
  add("fails", json::Value::of_u64(e.fails));
  add("window", json::Value::of_u64(e.window));
  add("latest_seq", json::Value::of_u64(e.latest_seq));
  add("last_failed_seq", json::Value::of_u64(e.last_failed_seq));
  return json::Value::of_object(std::move(m));
}

namespace {

std::optional<FailEntry> read_entry(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  static constexpr json::Field kFields[] = {
      {"id"},           {"role"},          {"test"},           {"source"},          {"status"},       {"run", false},
      {"frame", false}, {"via", false},    {"fails", false},   {"window", false},   {"latest_seq", false},
      {"last_failed_seq", false}};
  FailEntry e;
  std::string role;
  std::optional<uint32_t> fails, window;
  FailFieldError err = json::read_record(v, json::RecordShape("struct FailEntryIn", kFields),
                                     [&](size_t i, const json::Value& x) -> FailFieldError {
                                       switch (i) {
                                         case 0: return json::read_string_into(x, e.id);
                                         case 1: return json::read_string_into(x, role);
                                         case 2: return json::read_string_into(x, e.test);
                                         case 3: return json::read_string_into(x, e.source);
                                         case 4: return json::read_string_into(x, e.status);
                                         case 5: return json::read_opt_string_into(x, e.run);
                                         case 6: return json::read_opt_u32_into(x, e.frame);
                                         case 7: return json::read_opt_string_into(x, e.via);
                                         case 8: return json::read_opt_u32_into(x, fails);
                                         case 9: return json::read_opt_u32_into(x, window);
                                         case 10: return json::read_opt_u32_into(x, e.latest_seq);
                                         default: return json::read_opt_u32_into(x, e.last_failed_seq);
                                       }
                                     });
  if (err || (role != "test" && role != "implicated")) return std::nullopt;
  e.implicated = role == "implicated";
  e.fails = fails.value_or(1);
  e.window = window.value_or(1);
  return e;
}

}  // namespace

std::vector<FailEntry> fail_entries(std::span<const tarv_core::Cell> cells) {
  for (const tarv_core::Cell& c : cells) {
    if (c.cell_type != cell_type::FAIL) continue;
    std::vector<FailEntry> out;
    if (c.payload.is_bytes()) return out;
    json::Result<json::Value> v = json::parse(c.payload.view());
    if (!v || !v->is_array()) return out;
    for (const json::Value& item : v->items)
      if (std::optional<FailEntry> e = read_entry(item)) out.push_back(std::move(*e));
    return out;
  }
  return {};
}

tarv_core::CellPayload keep_first_entries(tarv_core::CellPayload payload, size_t max, size_t& removed) {
  removed = 0;
  if (payload.is_bytes()) return payload;
  json::Result<json::Value> v = json::parse(payload.view());
  if (!v || !v->is_array() || v->items.size() <= max) return payload;
  removed = v->items.size() - max;
  v->items.resize(max);
  return tarv_core::CellPayload::json(json::to_json(*v));
}

}  // namespace tarv_code_domain::cells
