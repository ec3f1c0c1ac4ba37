#include "code-domain/src/cells/history_attn.h"

#include <string_view>

#include "code-domain/src/cell_type.h"
#include "core/src/json_reader.h"
#include "core/src/json_writer.h"

namespace tarv_code_domain::cells {

namespace {

namespace json = tarv_core::json;

// The one JSON value of an ATTN cell's text or JSON payload.
std::optional<json::Value> attn_value(const tarv_core::Cell& cell) {
  if (cell.cell_type != cell_type::ATTN || cell.payload.is_bytes()) return std::nullopt;
  auto parsed = json::parse(cell.payload.data);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

// Member readers: a missing member or one of another type or range fails.
bool get(const json::Value& o, std::string_view key, std::string& out) {
  const json::Value* v = o.find(key);
  if (!v || !v->as_string()) return false;
  out = *v->as_string();
  return true;
}
bool get_u64(const json::Value* v, uint64_t& out) {
  if (!v) return false;
  auto n = v->as_u64();
  if (!n) return false;
  out = *n;
  return true;
}
bool get_u32(const json::Value* v, uint32_t& out) {
  uint64_t n = 0;
  if (!get_u64(v, n) || n > UINT32_MAX) return false;
  out = static_cast<uint32_t>(n);
  return true;
}
bool get_i64(const json::Value* v, int64_t& out) {
  if (!v) return false;
  auto n = v->as_i64();
  if (!n) return false;
  out = *n;
  return true;
}

tarv_core::Cell attn_cell(std::string payload) {
  return tarv_core::Cell{cell_type::ATTN, tarv_core::CellPayload::json(std::move(payload))};
}

}  // namespace

tarv_core::Cell to_cell(const ModuleAttn& a) {
  json::Writer w;
  w.begin_object()
      .member("source", a.source)
      .member_u64("commits", a.commits)
      .member_u64("lines_added", a.lines_added)
      .member_u64("lines_deleted", a.lines_deleted)
      .member_i64("first", a.first)
      .member_i64("last", a.last)
      .member_u64("window_commits", a.window_commits)
      .end_object();
  return attn_cell(w.take());
}

tarv_core::Cell to_cell(const SymbolAttn& a) {
  json::Writer w;
  w.begin_object().member("source", a.source).member_i64("last", a.last).member_u64("span_changes", a.span_changes);
  w.end_object();
  return attn_cell(w.take());
}

tarv_core::Cell to_cell(const PairAttn& a) {
  json::Writer w;
  w.begin_object()
      .member_u64("cochanges", a.cochanges)
      .member_u64("ratio_permille", a.ratio_permille)
      .member_u64("window_commits", a.window_commits)
      .end_object();
  return attn_cell(w.take());
}

template <>
std::optional<ModuleAttn> read<ModuleAttn>(const tarv_core::Cell& cell) {
  auto v = attn_value(cell);
  if (!v || !v->is_object()) return std::nullopt;
  ModuleAttn a;
  if (!get(*v, "source", a.source) || !get_u32(v->find("commits"), a.commits) ||
      !get_u64(v->find("lines_added"), a.lines_added) || !get_u64(v->find("lines_deleted"), a.lines_deleted) ||
      !get_i64(v->find("first"), a.first) || !get_i64(v->find("last"), a.last) ||
      !get_u64(v->find("window_commits"), a.window_commits))
    return std::nullopt;
  return a;
}

template <>
std::optional<SymbolAttn> read<SymbolAttn>(const tarv_core::Cell& cell) {
  auto v = attn_value(cell);
  if (!v || !v->is_object()) return std::nullopt;
  SymbolAttn a;
  if (!get(*v, "source", a.source) || !get_i64(v->find("last"), a.last) ||
      !get_u64(v->find("span_changes"), a.span_changes))
    return std::nullopt;
  return a;
}

template <>
std::optional<PairAttn> read<PairAttn>(const tarv_core::Cell& cell) {
  auto v = attn_value(cell);
  if (!v) return std::nullopt;
  PairAttn a;
  if (v->is_array()) {
    if (v->items.size() != 3 || !get_u32(&v->items[0], a.cochanges) || !get_u64(&v->items[1], a.ratio_permille) ||
        !get_u64(&v->items[2], a.window_commits))
      return std::nullopt;
    return a;
  }
  if (!v->is_object() || !get_u32(v->find("cochanges"), a.cochanges) ||
      !get_u64(v->find("ratio_permille"), a.ratio_permille) || !get_u64(v->find("window_commits"), a.window_commits))
    return std::nullopt;
  return a;
}

}  // namespace tarv_code_domain::cells
