#pragma once
// The shared parse fixture bound to the Python parser's entry.
#include <string>
#include <string_view>
#include <vector>

#include "parsers/code/python/src/parse.h"
#include "parsers/testing/src/parse_fixture.h"

namespace py_test {

using tarv_parser_testing::Parsed;

inline Parsed parse(std::string_view src, std::string_view path = "app.py", std::string_view qname = "app") {
  return tarv_parser_testing::parse_with(tarv_parser_python::parse_file, src, path, qname);
}

inline std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace py_test
