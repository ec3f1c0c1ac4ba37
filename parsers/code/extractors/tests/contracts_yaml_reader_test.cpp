// The contract YAML reader: one row per construct, each tree rendered as one
// line ({k:v}, [a,b], scalars as text(type)).
#include <gtest/gtest.h>

#include <string>

#include "parsers/code/extractors/src/contracts/ynode.h"

namespace tarv_code_extractors::contracts {
namespace contracts_yaml_reader_test {

std::string render(const YNode& n) {
  std::string out;
  if (n.is_map()) {
    out += "{";
    for (size_t i = 0; i < n.entries.size(); ++i) out += (i ? "," : "") + n.entries[i].key + ":" + render(n.entries[i].value);
    return out + "}";
  }
  if (n.is_list()) {
    out += "[";
    for (size_t i = 0; i < n.items.size(); ++i) out += (i ? "," : "") + render(n.items[i]);
    return out + "]";
  }
  return n.text + "(" + std::string(n.scalar_type) + ")";
}

struct Case {
  const char* name;
  const char* yaml;
  const char* tree;
};

TEST(ContractYamlReader, Documents) {
  const Case cases[] = {
      {"version text", "openapi: 3.0.3\n", "{openapi:3.0.3(string)}"},
      {"version number", "openapi: 3.0\n", "{openapi:3.0(number)}"},
      {"nested maps, empty value", "paths:\n  /pets:\n    get:\n", "{paths:{/pets:{get:(null)}}}"},
      {"list at the key's indent", "tags:\n- a\n- b\nx: 1\n", "{tags:[a(string),b(string)],x:1(integer)}"},
      {"item holding a map", "- name: id\n  in: query\n- x\n", "[{name:id(string),in:query(string)},x(string)]"},
      {"list in a list", "- - a\n  - b\n", "[[a(string),b(string)]]"},
      {"block scalar dropped", "description: |\n  text\n  more\nnext: 1\n", "{next:1(integer)}"},
      {"plain continuation dropped", "summary: first\n  second\nn: 2\n", "{summary:first(string),n:2(integer)}"},
      {"multi-line flow list", "l: [a, b,\n  c]\nn: 1\n", "{l:[a(string),b(string),c(string)],n:1(integer)}"},
      {"flow map", "k: {a: 1, b: [x, 'y'], c}\n", "{k:{a:1(integer),b:[x(string),y(string)],c:(null)}}"},
      {"colon inside a flow key", "k: {a:b}\n", "{k:{a:b:(null)}}"},
      {"double-quoted escapes", "v: \"a\\\"b\\u0041\"\n", "{v:a\"b\\u0041(string)}"},
      {"single-quoted doubled quote", "v: 'it''s'\n", "{v:it's(string)}"},
      {"comment cut, hash in a word kept", "a: x # c\nb: a#b\n", "{a:x(string),b:a#b(string)}"},
      {"anchor and tag", "v: &a !t value\n", "{v:value(string)}"},
      {"alias leaves the key out", "v: *a\nw: 1\n", "{w:1(integer)}"},
      {"merge and complex keys skipped", "<<: *base\n? k\nb: 1\n", "{b:1(integer)}"},
      {"document streams merge", "%YAML 1.2\n---\na: 1\n---\nb: 2\n...\n", "{a:1(integer),b:2(integer)}"},
      {"plain text document", "just text\nmore text\n", "just text more text(string)"},
      {"duplicate keys kept", "a: 1\na: 2\n", "{a:1(integer),a:2(integer)}"},
      {"quoted key", "\"/a b\": 1\n", "{/a b:1(integer)}"},
      {"colon without space is no key", "a:b\n", "a:b(string)"},
      {"value holding a colon", "a: b: c\n", "{a:b: c(string)}"},
      {"crlf lines", "a: 1\r\nb: x\r\n", "{a:1(integer),b:x(string)}"},
      {"unbalanced flow gives no value", "a: [x\nb: 1\n", "{b:1(integer)}"},
      {"empty document", "# only a comment\n", "(null)"},
  };
  for (const Case& c : cases) EXPECT_EQ(render(yaml_document(c.yaml)), c.tree) << c.name;
}

TEST(ContractYamlReader, PlainScalarTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"~", "null"},       {"NULL", "null"},      {"True", "boolean"}, {"FALSE", "boolean"}, {".inf", "number"},
      {"-.inf", "number"}, {".NaN", "number"},    {"0x1F", "integer"}, {"0o17", "integer"},  {"+12", "integer"},
      {"1e3", "number"},   {"-2.5E-3", "number"}, {"3.0.1", "string"}, {"0x", "string"},     {"-", "string"},
      {"yes", "string"},   {"on", "string"},      {"1.", "number"},    {".5", "number"},     {"e5", "string"},
  };
  for (auto [text, type] : cases) EXPECT_EQ(plain_scalar(text).scalar_type, type) << text;
}

TEST(ContractYamlReader, NestingBounds) {
  auto nested = [](int levels) { return std::string(levels, '[') + "x" + std::string(levels, ']'); };
  EXPECT_TRUE(inline_value(nested(65)).has_value());
  EXPECT_FALSE(inline_value(nested(66)).has_value());

  // Maps 200 deep: the reader stops at its block bound and goes on after.
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += std::string(static_cast<size_t>(i), ' ') + "k:\n";
  deep += "after: 1\n";
  const YNode doc = yaml_document(deep);
  ASSERT_TRUE(doc.is_map());
  ASSERT_EQ(doc.entries.size(), 2u);
  EXPECT_EQ(doc.entries.back().key, "after");
  size_t depth = 0;
  for (const YNode* n = &doc; n->is_map() && !n->entries.empty(); n = &n->entries.front().value) ++depth;
  EXPECT_EQ(depth, 65u);
}

TEST(ContractYamlReader, SplitKeyAndComments) {
  EXPECT_EQ(split_key("a: b: c")->second, "b: c");
  EXPECT_EQ(split_key("'x y' : 1")->first, "x y");
  EXPECT_FALSE(split_key("- a: 1"));
  EXPECT_FALSE(split_key("\"open: 1"));
  EXPECT_EQ(split_key("k:")->second, "");
  EXPECT_EQ(strip_comment("v\t# c"), "v");
  EXPECT_EQ(strip_props("&a !b !c rest"), "!c rest");
  EXPECT_EQ(strip_props("&only"), "");
}

}  // namespace contracts_yaml_reader_test
}  // namespace tarv_code_extractors::contracts
