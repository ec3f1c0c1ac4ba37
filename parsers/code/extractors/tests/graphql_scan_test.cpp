// The lexical scanners the GraphQL extractors share.
#include <gtest/gtest.h>

#include <string>

#include "parsers/code/extractors/src/graphql/scan.h"

namespace tarv_code_extractors::graphql {
namespace graphql_scan_test {

// "none", or the result's fields joined by "|".
template <typename T>
std::string show(const std::optional<T>& r);

template <>
std::string show(const std::optional<size_t>& r) {
  return r ? std::to_string(*r) : "none";
}
template <>
std::string show(const std::optional<Range>& r) {
  return r ? std::to_string(r->first) + "|" + std::to_string(r->second) : "none";
}
template <>
std::string show(const std::optional<std::pair<std::string, size_t>>& r) {
  return r ? r->first + "|" + std::to_string(r->second) : "none";
}
template <>
std::string show(const std::optional<std::pair<std::optional<std::string>, size_t>>& r) {
  return r ? r->first.value_or("<interpolated>") + "|" + std::to_string(r->second) : "none";
}

TEST(GraphqlScanTest, IdentifiersAndFieldNames) {
  for (std::string_view s : {"users", "_x", "_", "\xC3\x9Cn\xC3\xAF" "code1"}) EXPECT_TRUE(is_ident(s)) << s;
  for (std::string_view s : {"", "9lives", "1a", "a-b", "$x", "a.b", "a\xFF"}) EXPECT_FALSE(is_ident(s)) << s;
  EXPECT_EQ(sdl_field_name("users(first: Int): [User]"), "users");
  EXPECT_EQ(sdl_field_name("\"\"\"doc\"\"\""), "");
  EXPECT_EQ(sdl_field_name("@key"), "");
}

TEST(GraphqlScanTest, EscapedString) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"a\\qb\"", "a\\qb|5"},
      {"a\\\"b\\n\"rest", "a\"b\n|7"},
      {"a\nb\"", "none"},
      {"ab\\", "none"},
      {"abc", "none"},
      {"\xFF\"", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(escaped_string(c.text, c.text.size(), 0)), c.want) << c.text;
}

TEST(GraphqlScanTest, CsLiteral) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"$\"x{y}\" rest", "<interpolated>|7"},
      {"@\"a\"\"b\"", "a\"b|7"},
      {"\"\"\"a \"\" b\"\"\";", "a \"\" b|12"},
      {"\"\"", "|2"},
      {"$@", "none"},
      {"@\"\"\"x\"", "\"x|6"},
      {"@\"c:\\dir\\\"", "c:\\dir\\|10"},
      {"\"\"\"never closed\"\"", "none"},
      {"x\"a\"", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(cs_literal(c.text, c.text.size(), 0)), c.want) << c.text;
}

TEST(GraphqlScanTest, CsSkipOpaque) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"\"never closed\nx", "15"},  // the limit
      {"'a' x", "3"},
      {"'\\'' x", "4"},
      {"'a\nb'", "5"},
      {"/x", "none"},
      {"// c", "4"},
      {"// c\nx", "4"},
      {"/* c */x", "7"},
      {"/* c", "4"},
      {"@x", "none"},
      {"$\"{a}\"x", "6"},
      {"x", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(cs_skip_opaque(c.text, c.text.size(), 0)), c.want) << c.text;
}

TEST(GraphqlScanTest, LiteralBody) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"\"\"\"a\"b\"\"\"", "3|6"},
      {"'a\nb'", "none"},
      {"`type Query {\n  a: Int\n}` x", "1|24"},
      {"'a\\'b' x", "1|5"},
      {"\"\" x", "1|1"},
      {"`open", "none"},
      {"x", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(literal_body(c.text, c.text.size(), 0)), c.want) << c.text;
}

TEST(GraphqlScanTest, SkipBlockComment) {
  for (auto [text, want] : {std::pair<std::string_view, size_t>{"  /* GraphQL */  x", 17}, {"  /* open", 2},
                            {"/*/ x */ y", 9}, {"  x", 2}}) {
    EXPECT_EQ(skip_block_comment(text, text.size(), 0), want) << text;
  }
}

TEST(GraphqlScanTest, BindingValue) {
  // The offset is reported as the text from there on.
  struct Case {
    std::string text;  // what follows the bound name
    std::string want;
  } cases[] = {
      {" = gql`x`", "gql`x`"},
      {": string = \"type Query {}\"", "\"type Query {}\""},
      {": `x`", "`x`"},
      {" = /* GraphQL */ `x`", "`x`"},
      {": Array<string> | null = 'x'", "'x'"},
      {" == x", "none"},
      {" => x", "none"},
      {"::x", "none"},
      {": gql`x`", "none"},
      {": [a, b]\n", "none"},
      {"(x)", "none"},
  };
  for (const auto& c : cases) {
    auto v = binding_value(c.text, c.text.size(), 0);
    EXPECT_EQ(v ? c.text.substr(*v) : "none", c.want) << c.text;
  }
}

}  // namespace graphql_scan_test
}  // namespace tarv_code_extractors::graphql
