#pragma once
// The object scan of the route-table extractor: one pass of a light
// JavaScript lexer (strings, template literals, comments, regular
// expressions, brackets) that collects every closed object literal with a
// top-level `path` or `index` key, with the spans of its top-level values.
#include <cstdint>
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

// Where the regular-expression literal whose opening `/` stands at an offset
// ends: just past its closing `/` (one outside a `[...]` class, a backslash
// skipping the byte after it), npos when a line feed or the end of the text
// comes first. A scan that fails remembers, for each offset it passed and
// each state (inside a class or not), where a scan standing there ends, so
// the `/`s of one long line are not each scanned to its end.
class RegexEnds {
 public:
  explicit RegexEnds(std::string_view text) : text_(text) {}
  size_t find(size_t slash);

 private:
  // The plain scan from `from` in the given state; `stop` is told the
  // offset it stopped at.
  size_t scan(size_t from, bool in_class, size_t& stop) const;
  size_t known(size_t at, bool in_class);

  std::string_view text_;
  std::vector<uint32_t> ends_;  // two per offset: 0 unknown, 1 none, else the end plus 2
};

// The candidate route objects of `text`, ordered by start (an enclosing
// object before the objects inside it).
std::vector<Obj> scan_route_records(std::string_view text);

}  // namespace tarv_code_extractors::nav_routes
