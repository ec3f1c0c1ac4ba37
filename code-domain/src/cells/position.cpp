#include "code-domain/src/cells/position.h"

#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/members.h"
#include "code-domain/src/cells/spelt.h"
#include "core/src/json_reader.h"
#include "core/src/json_writer.h"

namespace tarv_code_domain::cells {

namespace {

bool is_position_object(const tarv_core::Cell& c) {
  return c.cell_type == cell_type::POSITION && !c.payload.is_bytes();
}

// The payload's bytes; a spelt one is spelt into a buffer of this thread's,
// valid until the next call.
std::string_view position_text(const tarv_core::Cell& c) {
  thread_local std::string scratch;
  return c.payload.view_in(scratch);
}

}  // namespace

std::string to_payload(const Position& p) {
  std::string out = "{\"file\":";
  tarv_core::json::append_string(out, p.file.value_or(std::string()));
  fmt::format_to(std::back_inserter(out), ",\"start_line\":{},\"end_line\":{}}}", p.start_line.value_or(0),
                 p.end_line.value_or(0));
  return out;
}

tarv_core::Cell to_cell(const Position& p) {
  return tarv_core::Cell{cell_type::POSITION, position_payload(to_payload(p))};
}

tarv_core::CellPayload position_payload(std::string_view json) {
  return spell(tarv_core::PayloadKind::Json, json, {"\"start_line\":", "\"end_line\":"});
}

template <>
std::optional<Position> read<Position>(const tarv_core::Cell& cell) {
  if (cell.cell_type != cell_type::POSITION || cell.payload.is_bytes()) return std::nullopt;
  const std::string_view text = position_text(cell);
  Position out;
  const size_t first = detail::skip_blank(text, 0);
  if (first < text.size() && text[first] == '[') {
    auto doc = tarv_core::json::parse(text);
    if (!doc) return std::nullopt;
    if (doc->items.size() == 2) {
      out.start_line = doc->items[0].as_i64();
      out.end_line = doc->items[1].as_i64();
    }
    return out;
  }
  bool ok = true;
  const bool object = for_each_member(text, [&](std::string_view key, const RawValue& v) {
    if (key == "file") {
      out.file = v.string();
      if (!out.file && v.is_string()) ok = false;
    } else if (key == "start_line") {
      out.start_line = v.i64();
    } else if (key == "end_line") {
      out.end_line = v.i64();
    }
    return true;
  });
  if (!object || !ok) return std::nullopt;
  return out;
}

std::optional<std::string> position_file(const tarv_core::Cell& cell) {
  if (!is_position_object(cell)) return std::nullopt;
  std::optional<RawValue> v = member(position_text(cell), "file");
  if (!v) return std::nullopt;
  return v->string();
}

std::optional<std::string> position_file(std::span<const tarv_core::Cell> cells) {
  for (const tarv_core::Cell& c : cells)
    if (auto file = position_file(c)) return file;
  return std::nullopt;
}

std::optional<std::string_view> stored_position_file(const tarv_core::Cell& cell) {
  if (!is_position_object(cell)) return std::nullopt;
  const std::string_view text = position_text(cell);
  std::optional<RawValue> v = member(text, "file");
  if (!v || !v->is_string()) return std::nullopt;
  if (auto in_payload = template_part(cell.payload, text, v->text)) return in_payload;
  // A file that holds a spelt number: a view of the spelt text kept with the
  // payload.
  v = member(cell.payload.view(), "file");
  if (!v) return std::nullopt;
  return v->text;
}

namespace {

std::optional<uint32_t> digits_after(std::string_view text, std::string_view key) {
  const size_t at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  size_t i = at + key.size();
  uint64_t n = 0;
  const size_t start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && n <= UINT32_MAX) n = n * 10 + (text[i++] - '0');
  if (i == start || n > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(n);
}

}  // namespace

CompactPosition compact_position(const tarv_core::Cell& cell) {
  CompactPosition out;
  if (cell.cell_type != cell_type::POSITION || !cell.payload.is_json()) return out;
  const std::string_view text = position_text(cell);
  constexpr std::string_view kFile = "\"file\":\"";
  if (const size_t at = text.find(kFile); at != std::string_view::npos) {
    std::string_view body;
    if (detail::string_at(text, at + kFile.size() - 1, body) != std::string_view::npos)
      out.file = RawValue{RawValue::Kind::String, body}.string();
  }
  out.start_line = digits_after(text, "\"start_line\":");
  out.end_line = digits_after(text, "\"end_line\":");
  return out;
}

std::optional<std::string> compact_position_file(std::span<const tarv_core::Cell> cells) {
  for (const tarv_core::Cell& c : cells)
    if (auto file = compact_position(c).file) return file;
  return std::nullopt;
}

namespace {

// The body of the first "file":"..." string in `text`, escapes left in.
std::optional<std::string_view> compact_file_body(std::string_view text) {
  constexpr std::string_view kFile = "\"file\":\"";
  const size_t at = text.find(kFile);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view body;
  if (detail::string_at(text, at + kFile.size() - 1, body) == std::string_view::npos) return std::nullopt;
  return body;
}

// The compact "file" of one cell, as `compact_position` reads it: a view of
// its bytes when no escape is in it, decoded into `scratch` otherwise.
std::optional<std::string_view> compact_file_view(const tarv_core::Cell& cell, std::string& scratch) {
  if (cell.cell_type != cell_type::POSITION || !cell.payload.is_json()) return std::nullopt;
  std::optional<std::string_view> body;
  if (cell.payload.is_spelt()) {
    // The template's bytes before its first number are the spelt text's:
    // a file found whole in them is read there, with nothing spelt.
    const tarv_core::CellPayload::Spelling s = cell.payload.spelling();
    body = compact_file_body(s.holes ? s.tmpl.substr(0, s.hole[0].at) : s.tmpl);
  }
  if (!body) body = compact_file_body(cell.payload.view_in(scratch));
  if (!body) return std::nullopt;
  if (body->find('\\') == std::string_view::npos) return body;
  std::optional<std::string> decoded = RawValue{RawValue::Kind::String, *body}.string();
  if (!decoded) return std::nullopt;
  scratch = std::move(*decoded);
  return std::string_view(scratch);
}

}  // namespace

std::optional<std::string_view> compact_position_file_view(std::span<const tarv_core::Cell> cells,
                                                           std::string& scratch) {
  for (const tarv_core::Cell& c : cells)
    if (auto file = compact_file_view(c, scratch)) return file;
  return std::nullopt;
}

bool names_file(const tarv_core::Cell& cell, std::string_view file) {
  if (!is_position_object(cell)) return false;
  std::optional<RawValue> v = member(position_text(cell), "file");
  if (!v || !v->is_string()) return false;
  if (auto plain = v->plain()) return *plain == file;
  return v->string() == file;
}

tarv_core::Cell to_cell(const TextPosition& p) {
  return tarv_core::Cell{cell_type::POSITION,
                         tarv_core::CellPayload::text(fmt::format("{}:{}-{}", p.path, p.start_line, p.end_line))};
}

std::optional<std::string_view> text_position_path(const tarv_core::Cell& cell) {
  if (cell.cell_type != cell_type::POSITION || !cell.payload.is_text()) return std::nullopt;
  std::string_view text = cell.payload.view();
  if (size_t colon = text.rfind(':'); colon != std::string_view::npos) text = text.substr(0, colon);
  return text;
}

}  // namespace tarv_code_domain::cells
