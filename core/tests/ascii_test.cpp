#include "core/src/ascii.h"

#include <gtest/gtest.h>

namespace ascii_test {

namespace ascii = tarv_core::ascii;

TEST(Ascii, FoldsAndTrimsAsciiOnly) {
  EXPECT_EQ(ascii::lower("Go.MOD-Ünï"), "go.mod-Ünï");
  EXPECT_TRUE(ascii::iequals("AWS_S3_Bucket", "aws_s3_bucket"));
  EXPECT_FALSE(ascii::iequals("Ä", "ä"));
  EXPECT_FALSE(ascii::iequals("ab", "abc"));
  EXPECT_TRUE(ascii::iends_with("HttpClient", "CLIENT"));
  EXPECT_FALSE(ascii::iends_with("nt", "client"));
  EXPECT_TRUE(ascii::istarts_with("PROJECT(x)", "project"));
  EXPECT_EQ(ascii::trim(" \t\r\n a b \n"), "a b");
  EXPECT_EQ(ascii::trim("\v x \f"), "\v x \f");
  EXPECT_EQ(ascii::trim("  "), "");
  EXPECT_TRUE(ascii::is_one_of("go", {"ts", "go"}));
  EXPECT_FALSE(ascii::is_one_of("Go", {"ts", "go"}));
}

TEST(Ascii, TrimsCWhiteSpaceOrAChosenSet) {
  EXPECT_EQ(ascii::trim_c_space("\v\f \t\r\n x\fy \v"), "x\fy");
  EXPECT_EQ(ascii::trim_c_space("\v\f"), "");
  EXPECT_EQ(ascii::trim_c_space("\xc2\xa0x"), "\xc2\xa0x");
  auto slash = [](char c) { return c == '/'; };
  EXPECT_EQ(ascii::trim_if("//a/b//", slash), "a/b");
  EXPECT_EQ(ascii::trim_if(" /a/ ", slash), " /a/ ");
  static_assert(ascii::trim_c_space(" \va ") == "a");
}

TEST(Ascii, ReadsDecimalU64OrNothing) {
  const std::pair<std::string_view, std::optional<uint64_t>> cases[] = {
      {"0", 0},
      {"+42", 42},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"1 ", std::nullopt},
      {"12a", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ascii::parse_u64(text), want) << text;
  static_assert(ascii::parse_u64("+9") == 9);
}

}  // namespace ascii_test
