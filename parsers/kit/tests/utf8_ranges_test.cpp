// The valid UTF-8 ranges of a text answer as the validator does for every
// range of it.
#include "parsers/kit/src/utf8_ranges.h"

#include <gtest/gtest.h>

#include <string>

#include "core/src/unicode.h"

namespace tarv_parser_kit {
namespace {

TEST(Utf8Ranges, AgreeWithTheValidator) {
  // Bad leads, cut sequences, overlong forms, surrogates and values past
  // U+10FFFF, next to good characters of each width.
  const std::string texts[] = {
      "",
      "plain ascii",
      "a\xc3\xa9z\xe2\x82\xac\xf0\x9f\x98\x80",
      "a\xffz",
      "\xe2\x82(\xe2\x82\xac",
      "\xc0\xaf\xc3\xa9\x80",
      "\xed\xa0\x80x\xf4\x90\x80\x80y",
      "\xf0\x9f\x98\x80\xf0\x9f",
      "\xc3\xc3\xa9\xe2\x82\xac\xe2",
  };
  for (const std::string& s : texts) {
    Utf8Ranges r(s);
    for (uint32_t a = 0; a <= s.size(); ++a)
      for (uint32_t b = a; b <= s.size(); ++b)
        ASSERT_EQ(r.valid(a, b), tarv_core::unicode::is_valid_utf8(std::string_view(s).substr(a, b - a)))
            << ::testing::PrintToString(s) << " [" << a << ", " << b << ")";
  }
}

}  // namespace
}  // namespace tarv_parser_kit
