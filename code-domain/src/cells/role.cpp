#include "code-domain/src/cells/role.h"

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/members.h"
#include "code-domain/src/node_kind.h"
#include "core/src/json_writer.h"

namespace tarv_code_domain::cells {

std::string to_payload(const Roles& r) {
  tarv_core::json::Writer w;
  w.begin_object().key("roles").begin_array();
  for (tarv_core::NodeKindId k : r.kinds) {
    std::string_view name = node_kind::name(k);
    if (name != "UNKNOWN") w.string(name);
  }
  w.end_array().end_object();
  return w.take();
}

tarv_core::Cell to_cell(const Roles& r) {
  return tarv_core::Cell{cell_type::ROLE, tarv_core::CellPayload::json(to_payload(r))};
}

template <>
std::optional<Roles> read<Roles>(const tarv_core::Cell& cell) {
  if (cell.cell_type != cell_type::ROLE || cell.payload.is_bytes()) return std::nullopt;
  std::optional<RawValue> list = member(cell.payload.view(), "roles");
  if (!list || list->kind != RawValue::Kind::Array) return std::nullopt;
  Roles out;
  const std::string_view s = list->text;
  size_t i = detail::skip_blank(s, 1);
  while (i < s.size() && s[i] != ']') {
    RawValue v;
    i = detail::value_at(s, i, v);
    if (i == std::string_view::npos) break;
    if (auto name = v.plain())
      if (auto k = node_kind::kind_id(*name)) out.kinds.push_back(*k);
    i = detail::skip_blank(s, i);
    if (i < s.size() && s[i] == ',') ++i;
  }
  return out;
}

}  // namespace tarv_code_domain::cells
