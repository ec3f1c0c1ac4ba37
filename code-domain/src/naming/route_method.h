#pragma once
// The ROUTE_METHOD cell of a server route. Two payload shapes exist: the JVM
// parsers write the verb alone as text ("GET"); the text-scanning route
// extractors write a JSON object {"method","handler","file","line","col"}
// with a 1-based line. Producers write through `route_method_cell`; every
// reader goes through `read_route_method`, which accepts both shapes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/cell.h"

namespace tarv_code_domain::naming {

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
std::string route_method_json(std::string_view method, std::string_view handler, std::string_view file,
                              uint64_t line, uint64_t col);
tarv_core::Cell route_method_cell(std::string_view method, std::string_view handler, std::string_view file,
                                  uint64_t line, uint64_t col);

// Either shape; nothing for a bytes payload, an unreadable object or an
// empty verb.
std::optional<RouteMethod> read_route_method(const tarv_core::Cell& cell);

}  // namespace tarv_code_domain::naming
