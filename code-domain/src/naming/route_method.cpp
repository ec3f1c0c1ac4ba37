#include "code-domain/src/naming/route_method.h"

#include "code-domain/src/cell_type.h"
#include "core/src/json_reader.h"
#include "core/src/json_writer.h"
#include "core/src/unicode.h"

namespace tarv_code_domain::naming {

std::string route_method_json(std::string_view method, std::string_view handler, std::string_view file,
                              uint64_t line, uint64_t col) {
  tarv_core::json::Writer w;
  w.reserve(48 + method.size() + handler.size() + file.size());
  w.begin_object()
      .member("method", method)
      .member("handler", handler)
      .member("file", file)
      .member_u64("line", line)
      .member_u64("col", col)
      .end_object();
  return w.take();
}

tarv_core::Cell route_method_cell(std::string_view method, std::string_view handler, std::string_view file,
                                  uint64_t line, uint64_t col) {
  return tarv_core::Cell{cell_type::ROUTE_METHOD,
                         tarv_core::CellPayload::json(route_method_json(method, handler, file, line, col))};
}

std::optional<RouteMethod> read_route_method(const tarv_core::Cell& cell) {
  if (cell.cell_type != cell_type::ROUTE_METHOD || cell.payload.is_bytes()) return std::nullopt;
  std::string_view data = tarv_core::unicode::trim(cell.payload.data);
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

}  // namespace tarv_code_domain::naming
