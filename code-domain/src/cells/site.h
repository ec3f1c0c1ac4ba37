#pragma once
// Where a record cell says its site is: the "file" member that POSITION,
// ROUTE_METHOD and ENDPOINT_HIT records share, and the 1-based "line" of the
// two call-site records. These read the payload as one whole JSON document
// (text or JSON kind), so a payload with anything after its object names no
// file.
#include <cstdint>
#include <optional>
#include <string>

#include "core/src/cell.h"

namespace tarv_code_domain::cells {

// The "file" of a POSITION, ROUTE_METHOD or ENDPOINT_HIT record when it is a
// non-empty string; none for other cells and bytes.
std::optional<std::string> record_file(const tarv_core::Cell& cell);

struct RecordSite {
  std::string file;
  std::optional<int64_t> line;  // 1-based, as written; none unless an integer
};
// The file and "line" of a ROUTE_METHOD or ENDPOINT_HIT record; none for
// other cells, bytes and records without a file.
std::optional<RecordSite> record_site(const tarv_core::Cell& cell);

}  // namespace tarv_code_domain::cells
