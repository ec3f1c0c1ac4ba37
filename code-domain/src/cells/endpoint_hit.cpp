#include "code-domain/src/cells/endpoint_hit.h"

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/members.h"

namespace tarv_code_domain::cells {

namespace {

std::optional<RawValue> hit_member(const tarv_core::Cell& cell, std::string_view key) {
  if (cell.cell_type != cell_type::ENDPOINT_HIT || !cell.payload.is_json()) return std::nullopt;
  return member(cell.payload.data, key);
}

}  // namespace

bool hit_is_external(const tarv_core::Cell& cell) {
  std::optional<RawValue> v = hit_member(cell, "external");
  return v && v->boolean() == true;
}

std::optional<std::string_view> hit_string(const tarv_core::Cell& cell, std::string_view key) {
  std::optional<RawValue> v = hit_member(cell, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->text;
}

bool hit_hosts(const tarv_core::Cell& cell, std::vector<std::string_view>& out) {
  if (std::optional<RawValue> list = hit_member(cell, "hosts"); list && list->kind == RawValue::Kind::Array)
    return for_each_string(list->text, [&](const RawValue& h) { out.push_back(h.text); });
  if (auto host = hit_string(cell, "host")) {
    out.push_back(*host);
    return true;
  }
  return false;
}

}  // namespace tarv_code_domain::cells
