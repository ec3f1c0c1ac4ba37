#include "core/src/split.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace split_test {

namespace text = tarv_core::text;
using Parts = std::vector<std::string_view>;

TEST(Split, LinesKeepOrDropTheLastEmptyLine) {
  struct Case {
    std::string_view text;
    Parts every;  // lines_of
    Parts dropped;  // lines_of with a final '\r' dropped
    Parts split;  // split_lines
  };
  const Case cases[] = {
      {"", {""}, {""}, {}},
      {"\n", {"", ""}, {"", ""}, {""}},
      {"a", {"a"}, {"a"}, {"a"}},
      {"a\n", {"a", ""}, {"a", ""}, {"a"}},
      {"a\r\nb\r\n", {"a", "b", ""}, {"a", "b", ""}, {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}, {"a", "", "b"}, {"a", "", "b"}},
      {"a\r", {"a\r"}, {"a"}, {"a\r"}},
      {"a\r\r\nb", {"a\r", "b"}, {"a\r", "b"}, {"a\r", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(text::lines_of(c.text), c.every);
    EXPECT_EQ(text::lines_of(c.text, text::FinalCr::Drop), c.dropped);
    EXPECT_EQ(text::split_lines(c.text), c.split);
  }
}

TEST(Split, SeparatorsKeepEmptyParts) {
  EXPECT_EQ(text::split("", '/'), Parts{""});
  EXPECT_EQ(text::split("/a//b/", '/'), (Parts{"", "a", "", "b", ""}));
  EXPECT_EQ(text::split(std::string_view("a\0b", 3), '\0'), (Parts{"a", "b"}));
  EXPECT_EQ(text::split("a::b:c::", "::"), (Parts{"a", "b:c", ""}));
  EXPECT_EQ(text::split(":::", "::"), (Parts{"", ":"}));
  // An empty separator cannot split: the text stays whole rather than loop.
  EXPECT_EQ(text::split("ab", ""), Parts{"ab"});
  EXPECT_EQ(text::split_any("a.b:c", ".:"), (Parts{"a", "b", "c"}));
  EXPECT_EQ(text::split_any("a..", "."), (Parts{"a", "", ""}));
  EXPECT_EQ(text::split_any("ab", ""), Parts{"ab"});
}

TEST(Split, WordsSkipEveryRunOfWhiteSpace) {
  EXPECT_EQ(text::split_words(""), Parts{});
  EXPECT_EQ(text::split_words(" \t\r\n "), Parts{});
  EXPECT_EQ(text::split_words("  a\tbc\n d  "), (Parts{"a", "bc", "d"}));
  // Only ASCII white space separates.
  EXPECT_EQ(text::split_words("a\vb\xc2\xa0" "c"), Parts{"a\vb\xc2\xa0" "c"});
}

}  // namespace split_test
