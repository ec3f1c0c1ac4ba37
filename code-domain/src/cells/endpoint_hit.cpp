#include "code-domain/src/cells/endpoint_hit.h"

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/members.h"

namespace tarv_code_domain::cells {

namespace {

std::optional<RawValue> hit_member(const tarv_core::Cell& cell, std::string_view key) {
  if (cell.cell_type != cell_type::ENDPOINT_HIT || !cell.payload.is_json()) return std::nullopt;
  return member(cell.payload.view(), key);
}

}  // namespace

const tarv_core::json::Value* EndpointHit::find(std::string_view key) const {
  for (const auto& m : members)
    if (m.key == key) return &m.value;
  return nullptr;
}

const std::string* EndpointHit::string(std::string_view key) const {
  const tarv_core::json::Value* v = find(key);
  return v ? v->as_string() : nullptr;
}

void EndpointHit::set(std::string_view key, tarv_core::json::Value value) {
  for (auto& m : members)
    if (m.key == key) {
      m.value = std::move(value);
      return;
    }
  tarv_core::json::Member m;
  m.key = std::string(key);
  m.value = std::move(value);
  members.push_back(std::move(m));
}

std::string to_payload(const EndpointHit& hit) {
  return tarv_core::json::to_json(tarv_core::json::Value::of_object(hit.members));
}

tarv_core::Cell to_cell(const EndpointHit& hit) {
  return tarv_core::Cell{cell_type::ENDPOINT_HIT, tarv_core::CellPayload::json(to_payload(hit))};
}

template <>
std::optional<EndpointHit> read<EndpointHit>(const tarv_core::Cell& cell) {
  if (cell.cell_type != cell_type::ENDPOINT_HIT || !cell.payload.is_json()) return std::nullopt;
  auto v = tarv_core::json::parse(cell.payload.view());
  if (!v || !v->is_object()) return std::nullopt;
  return EndpointHit{std::move(v->members)};
}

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
