#pragma once
// A fixed, 1-based table of upper-case names.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tarv_code_domain {

struct NameEntry {
  uint32_t id;
  std::string_view name;
};

// Name of `id` in `table` (ids 1..size), "UNKNOWN" otherwise.
constexpr std::string_view table_name(std::span<const NameEntry> table, uint32_t id) {
  uint32_t i = id - 1;  // 0 wraps to the largest value
  return i < table.size() ? table[i].name : std::string_view("UNKNOWN");
}

// The id of `name` in `table`, as the table's id type.
template <class Id>
std::optional<Id> table_id(std::span<const NameEntry> table, std::string_view name) {
  for (const auto& e : table)
    if (e.name == name) return Id(e.id);
  return std::nullopt;
}

}  // namespace tarv_code_domain
