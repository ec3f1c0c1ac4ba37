#pragma once
// Typed cell payloads. A payload that one component writes and another reads
// has one struct here, one writer (`to_cell`) and one reader (`read<X>`);
// nothing else looks at payload text, so the stored form of a payload can
// change without touching its readers.
//
// `read<X>(cell)` answers nothing for a cell of another type or a payload
// that does not hold an X; what "holds" means (extra members, spacing, a
// missing optional member) is stated by each cell's header.
#include <optional>

#include "core/src/cell.h"

namespace tarv_code_domain::cells {

template <typename X>
std::optional<X> read(const tarv_core::Cell& cell);

}  // namespace tarv_code_domain::cells
