#include "code-domain/src/cells/entries.h"

namespace tarv_code_domain::cells {

std::optional<std::vector<tarv_core::json::Value>> entry_items(const tarv_core::CellPayload& payload) {
  if (!payload.is_json()) return std::nullopt;
  auto doc = tarv_core::json::parse(payload.view());
  if (!doc || !doc->is_array()) return std::nullopt;
  return std::move(doc->items);
}

}  // namespace tarv_code_domain::cells
