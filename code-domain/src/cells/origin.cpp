#include "code-domain/src/cells/origin.h"

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/members.h"
#include "core/src/json_writer.h"

namespace tarv_code_domain::cells {

Origin::Origin(std::initializer_list<std::pair<std::string_view, std::string_view>> list) {
  members.reserve(list.size());
  for (const auto& [k, v] : list) members.emplace_back(std::string(k), std::string(v));
}

const std::string* Origin::get(std::string_view key) const {
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}

std::string to_payload(const Origin& o) {
  tarv_core::json::Writer w;
  w.begin_object();
  for (const auto& [k, v] : o.members) w.member(k, v);
  w.end_object();
  return w.take();
}

tarv_core::Cell to_cell(const Origin& o) {
  return tarv_core::Cell{cell_type::ORIGIN, tarv_core::CellPayload::json(to_payload(o))};
}

template <>
std::optional<Origin> read<Origin>(const tarv_core::Cell& cell) {
  if (cell.cell_type != cell_type::ORIGIN || cell.payload.is_bytes()) return std::nullopt;
  Origin out;
  bool ok = true;
  const bool object = for_each_member(cell.payload.view(), [&](std::string_view key, const RawValue& v) {
    if (!v.is_string()) return true;
    std::optional<std::string> k = RawValue{RawValue::Kind::String, key}.string();
    std::optional<std::string> s = v.string();
    if (!k || !s) {
      ok = false;
      return false;
    }
    out.members.emplace_back(std::move(*k), std::move(*s));
    return true;
  });
  if (!object || !ok) return std::nullopt;
  return out;
}

bool origin_says(const tarv_core::Cell& cell, std::string_view key, std::string_view value) {
  if (cell.cell_type != cell_type::ORIGIN || cell.payload.is_bytes()) return false;
  const std::string_view payload = cell.payload.view();
  // Without an escape a string's text is its value: a value the payload
  // does not spell is not there, and the object need not be read.
  if (!value.empty() && payload.find('\\') == std::string_view::npos && payload.find(value) == std::string_view::npos)
    return false;
  std::optional<RawValue> v = member(payload, key);
  if (!v || !v->is_string()) return false;
  if (auto plain = v->plain()) return *plain == value;
  return v->string() == value;
}

bool any_origin_says(std::span<const tarv_core::Cell> cells, std::string_view key, std::string_view value) {
  for (const tarv_core::Cell& c : cells)
    if (origin_says(c, key, value)) return true;
  return false;
}

bool marks_nav_route(std::span<const tarv_core::Cell> cells) {
  constexpr std::string_view kMark = "\"provenance\":\"nav_route\"";
  for (const tarv_core::Cell& c : cells)
    if (c.cell_type == cell_type::ORIGIN && !c.payload.is_bytes() && c.payload.view().find(kMark) != std::string::npos)
      return true;
  return false;
}

}  // namespace tarv_code_domain::cells
