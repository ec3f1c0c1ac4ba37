#pragma once
// ROUTE_METHOD: the verb of a server route. Two payload shapes exist: the JVM
// and most other parsers write the verb alone as text ("GET"); the
// text-scanning route extractors write a JSON object
// {"method","handler","file","line","col"} with a 1-based line. `read`
// accepts both.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "code-domain/src/cells/read.h"

namespace tarv_code_domain::cells {

struct RouteMethod {
  std::string method;
  std::string handler;  // empty when none is known
  std::string file;     // empty for the text shape
  uint64_t line = 0;    // 1-based; 0 when unknown
  uint64_t col = 0;
  friend bool operator==(const RouteMethod&, const RouteMethod&) = default;
};

// {"method":...,"handler":...,"file":...,"line":N,"col":N}, compact, strings
// with standard JSON escaping.
std::string to_payload(const RouteMethod& r);
tarv_core::Cell to_cell(const RouteMethod& r);
// The text shape: the verb alone.
tarv_core::Cell verb_cell(std::string_view verb);

// Either shape; nothing for a bytes payload, an unreadable object or an
// empty verb. Unknown members are skipped.
template <>
std::optional<RouteMethod> read<RouteMethod>(const tarv_core::Cell& cell);

// The verb alone, read in place: the text shape as it stands, or the JSON
// shape's "method" when it is a string; none otherwise.
std::optional<std::string> route_verb(const tarv_core::Cell& cell);

}  // namespace tarv_code_domain::cells
