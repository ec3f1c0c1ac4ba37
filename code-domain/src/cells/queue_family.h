#pragma once
// The broker family of a queue site: a CODE cell
// {"framework":...,"family":...,"sites":[...]} on a queue producer or
// consumer, read by the queue resolver to pair sides of one family.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/src/cell.h"

namespace tarv_code_domain::cells {

// The "family" of a CODE cell's JSON object when it is a non-empty string,
// as stored (escapes left in); read in place.
std::optional<std::string_view> queue_family(const tarv_core::Cell& cell);

// The CODE cell of a queue node: its framework, family and the sites (file
// and 0-based line each), compact.
tarv_core::Cell queue_site_cell(std::string_view framework, std::string_view family, std::string_view file,
                                std::span<const uint32_t> lines);

}  // namespace tarv_code_domain::cells
