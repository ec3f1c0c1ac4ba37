#include "code-domain/src/cells/queue_family.h"

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/members.h"

namespace tarv_code_domain::cells {

std::optional<std::string_view> queue_family(const tarv_core::Cell& cell) {
  if (cell.cell_type != cell_type::CODE || !cell.payload.is_json()) return std::nullopt;
  std::optional<RawValue> v = member(cell.payload.data, "family");
  if (!v || !v->is_string() || v->text.empty()) return std::nullopt;
  return v->text;
}

}  // namespace tarv_code_domain::cells
