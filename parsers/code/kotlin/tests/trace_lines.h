#pragma once
// The Kotlin parser's own renderings: the summary lines of `trace` and the
// call sites without their rows.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parsers/code/kotlin/src/parse.h"
#include "parsers/testing/src/row_renderings.h"

namespace kt {

// The seven summary lines of `trace` over `parses`, counters cleared after.
inline std::vector<std::string> trace_lines(std::span<const tarv_code_domain::FileParse> parses,
                                            std::string_view repo = "r") {
  ::testing::internal::CaptureStderr();
  tarv_parser_kotlin::trace(parses, repo);
  std::string err = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> out;
  size_t b = 0;
  while (b < err.size()) {
    size_t e = err.find('\n', b);
    out.push_back(err.substr(b, e - b));
    b = e + 1;
  }
  return out;
}

// "from: qualifier" of every call site.
inline std::vector<std::string> call_texts(const tarv_parser_testing::RowParsed& p) {
  std::vector<std::string> out;
  for (const auto& c : p.fp.calls)
    out.push_back(p.qname(c.from) + ": " + tarv_parser_testing::qualifier_text(c.qualifier));
  return out;
}

}  // namespace kt
