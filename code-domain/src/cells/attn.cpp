#include "code-domain/src/cells/attn.h"

#include "code-domain/src/cell_type.h"
#include "core/src/json_reader.h"
#include "core/src/json_writer.h"

namespace tarv_code_domain::cells {

namespace json = tarv_core::json;
using FieldError = std::optional<json::Error>;

namespace {

tarv_core::Cell attn_cell(std::string payload) {
  return tarv_core::Cell{cell_type::ATTN, tarv_core::CellPayload::json(std::move(payload))};
}

// The object of an ATTN cell's text or JSON payload.
std::optional<json::Value> object_of(const tarv_core::Cell& cell) {
  if (cell.cell_type != cell_type::ATTN || cell.payload.is_bytes()) return std::nullopt;
  json::Result<json::Value> v = json::parse(cell.payload.view());
  if (!v || !v->is_object()) return std::nullopt;
  return std::move(*v);
}

template <typename T>
FieldError into(json::Result<T> r, T& out) {
  if (!r) return r.error();
  out = *r;
  return std::nullopt;
}

}  // namespace

std::string to_payload(const ModuleAttn& a) {
  json::Writer w;
  w.begin_object()
      .member("source", a.source)
      .member_u64("commits", a.commits)
      .member_u64("lines_added", a.lines_added)
      .member_u64("lines_deleted", a.lines_deleted)
      .member_i64("first", a.first)
      .member_i64("last", a.last)
      .member_u64("window_commits", a.window_commits);
  if (a.head) w.member("head", *a.head);
  w.end_object();
  return w.take();
}

std::string to_payload(const SymbolAttn& a) {
  json::Writer w;
  w.begin_object().member("source", a.source).member_i64("last", a.last).member_u64("span_changes", a.span_changes);
  if (a.head) w.member("head", *a.head);
  w.end_object();
  return w.take();
}

std::string to_payload(const PairAttn& a) {
  json::Writer w;
  w.begin_object()
      .member_u64("cochanges", a.cochanges)
      .member_u64("ratio_permille", a.ratio_permille)
      .member_u64("window_commits", a.window_commits)
      .end_object();
  return w.take();
}

tarv_core::Cell to_cell(const ModuleAttn& a) { return attn_cell(to_payload(a)); }
tarv_core::Cell to_cell(const SymbolAttn& a) { return attn_cell(to_payload(a)); }
tarv_core::Cell to_cell(const PairAttn& a) { return attn_cell(to_payload(a)); }

template <>
std::optional<ModuleAttn> read<ModuleAttn>(const tarv_core::Cell& cell) {
  std::optional<json::Value> v = object_of(cell);
  if (!v) return std::nullopt;
  static constexpr json::Field kFields[] = {{"source"}, {"commits"}, {"first"}, {"last"},
                                            {"lines_added"}, {"lines_deleted"}, {"window_commits"}};
  ModuleAttn a;
  FieldError e = json::read_record(*v, json::RecordShape("struct ModuleAttnIn", kFields),
                                   [&](size_t i, const json::Value& x) -> FieldError {
                                     switch (i) {
                                       case 0: return json::read_string_into(x, a.source);
                                       case 1: return into(json::read_u32(x), a.commits);
                                       case 2: return into(json::read_i64(x), a.first);
                                       case 3: return into(json::read_i64(x), a.last);
                                       case 4: return into(json::read_u64(x), a.lines_added);
                                       case 5: return into(json::read_u64(x), a.lines_deleted);
                                       default: return into(json::read_u64(x), a.window_commits);
                                     }
                                   });
  if (e) return std::nullopt;
  return a;
}

template <>
std::optional<SymbolAttn> read<SymbolAttn>(const tarv_core::Cell& cell) {
  std::optional<json::Value> v = object_of(cell);
  if (!v) return std::nullopt;
  static constexpr json::Field kFields[] = {{"source"}, {"last"}, {"span_changes"}};
  SymbolAttn a;
  FieldError e = json::read_record(*v, json::RecordShape("struct SymbolAttnIn", kFields),
                                   [&](size_t i, const json::Value& x) -> FieldError {
                                     if (i == 0) return json::read_string_into(x, a.source);
                                     if (i == 1) return into(json::read_i64(x), a.last);
                                     return into(json::read_u64(x), a.span_changes);
                                   });
  if (e) return std::nullopt;
  return a;
}

template <>
std::optional<PairAttn> read<PairAttn>(const tarv_core::Cell& cell) {
  std::optional<json::Value> v = object_of(cell);
  if (!v) return std::nullopt;
  static constexpr json::Field kFields[] = {{"cochanges"}, {"ratio_permille"}, {"window_commits"}};
  PairAttn a;
  FieldError e = json::read_record(*v, json::RecordShape("struct PairAttnIn", kFields),
                                   [&](size_t i, const json::Value& x) -> FieldError {
                                     if (i == 0) return into(json::read_u32(x), a.cochanges);
                                     if (i == 1) return into(json::read_u64(x), a.ratio_permille);
                                     return into(json::read_u64(x), a.window_commits);
                                   });
  if (e) return std::nullopt;
  return a;
}

}  // namespace tarv_code_domain::cells
