#pragma once
// Plain numeric ids of the graph's three name tables. Ids outside a table
// travel unchanged through every record and encoding.
#include <cstdint>

namespace tarv_core {

using NodeKindId = uint32_t;
using EdgeCategoryId = uint32_t;
using CellTypeId = uint32_t;

}  // namespace tarv_core
