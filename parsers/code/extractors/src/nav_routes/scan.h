#pragma once
// The object scan of the route-table extractor: one pass of a light
// JavaScript lexer (strings, template literals, comments, regular
// expressions, brackets) that collects every closed object literal with a
// top-level `path` or `index` key, with the spans of its top-level values.
#include <string>
#include <string_view>
#include <vector>

namespace tarv_code_extractors::nav_routes {

// One top-level key of an object literal and the span of its value.
struct Key {
  std::string name;
  size_t start = 0;  // just after the `:`
  size_t end = 0;    // the `,` or `}` that ends the value
};

struct Obj {
  std::vector<Key> keys;
  size_t start = 0;  // the `{`
  size_t end = 0;    // the `}`

  const Key* key(std::string_view name) const;
};

// The candidate route objects of `text`, ordered by start (an enclosing
// object before the objects inside it).
std::vector<Obj> scan_route_records(std::string_view text);

}  // namespace tarv_code_extractors::nav_routes
