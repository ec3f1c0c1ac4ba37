#include "code-domain/src/cells/route_method.h"

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/members.h"
#include "core/src/json_reader.h"
#include "core/src/json_writer.h"
#include "core/src/unicode.h"

namespace tarv_code_domain::cells {

std::string to_payload(const RouteMethod& r) {
  tarv_core::json::Writer w;
  w.reserve(48 + r.method.size() + r.handler.size() + r.file.size());
  w.begin_object()
      .member("method", r.method)
      .member("handler", r.handler)
      .member("file", r.file)
      .member_u64("line", r.line)
      .member_u64("col", r.col)
      .end_object();
  return w.take();
}

tarv_core::Cell to_cell(const RouteMethod& r) {
  return tarv_core::Cell{cell_type::ROUTE_METHOD, tarv_core::CellPayload::json(to_payload(r))};
}

tarv_core::Cell verb_cell(std::string_view verb) {
  return tarv_core::Cell{cell_type::ROUTE_METHOD, tarv_core::CellPayload::text(verb)};
}

template <>
std::optional<RouteMethod> read<RouteMethod>(const tarv_core::Cell& cell) {
  if (cell.cell_type != cell_type::ROUTE_METHOD || cell.payload.is_bytes()) return std::nullopt;
  std::string_view data = tarv_core::unicode::trim(cell.payload.view());
  RouteMethod out;
  if (!data.starts_with('{')) {
    if (data.empty()) return std::nullopt;
    out.method = std::string(data);
    return out;
  }
  auto parsed = tarv_core::json::parse(data);
  if (!parsed || !parsed.value().is_object()) return std::nullopt;
  const auto& v = parsed.value();
  auto text = [&](std::string_view key) -> std::string {
    const auto* m = v.find(key);
    return m && m->as_string() ? *m->as_string() : std::string();
  };
  auto number = [&](std::string_view key) -> uint64_t {
    const auto* m = v.find(key);
    return m ? m->as_u64().value_or(0) : 0;
  };
  out.method = text("method");
  if (out.method.empty()) return std::nullopt;
  out.handler = text("handler");
  out.file = text("file");
  out.line = number("line");
  out.col = number("col");
  return out;
}

std::optional<std::string> route_verb(const tarv_core::Cell& cell) {
  if (cell.payload.is_text()) return cell.payload.str();
  if (!cell.payload.is_json()) return std::nullopt;
  std::optional<RawValue> m = member(cell.payload.view(), "method");
  if (!m || !m->is_string()) return std::nullopt;
  return std::string(m->text);
}

}  // namespace tarv_code_domain::cells
