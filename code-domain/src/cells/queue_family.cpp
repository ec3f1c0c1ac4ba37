#include "code-domain/src/cells/queue_family.h"

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/members.h"
#include "core/src/json_writer.h"

namespace tarv_code_domain::cells {

std::optional<std::string_view> queue_family(const tarv_core::Cell& cell) {
  if (cell.cell_type != cell_type::CODE || !cell.payload.is_json()) return std::nullopt;
  std::optional<RawValue> v = member(cell.payload.view(), "family");
  if (!v || !v->is_string() || v->text.empty()) return std::nullopt;
  return v->text;
}

tarv_core::Cell queue_site_cell(std::string_view framework, std::string_view family, std::string_view file,
                                std::span<const uint32_t> lines) {
  tarv_core::json::Writer w;
  w.begin_object().member("framework", framework).member("family", family).key("sites").begin_array();
  for (uint32_t line : lines) w.begin_object().member("file", file).member_u64("line", line).end_object();
  w.end_array().end_object();
  return {cell_type::CODE, tarv_core::CellPayload::json(w.take())};
}

}  // namespace tarv_code_domain::cells
