#include "core/src/toml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace toml_test {

using namespace tarv_core::toml;

namespace {

// Follows a dotted path of keys (array elements by number) from the root.
const Node* at(const Document& d, std::initializer_list<std::string_view> path) {
  const Node* n = &d.root();
  for (std::string_view k : path) {
    if (n->kind == Kind::Array) {
      size_t i = std::stoul(std::string(k));
      if (i >= n->items.size()) return nullptr;
      n = &d.node(n->items[i]);
      continue;
    }
    const Entry* e = d.find(*n, k);
    if (!e) return nullptr;
    n = &d.node(e->value);
  }
  return n;
}

std::string slice(const Document& d, Span s) { return d.text.substr(s.start, s.end - s.start); }

}  // namespace

TEST(Toml, ScalarsDecode) {
  const char* text =
      "s1 = \"tab\\there \\\"q\\\" \\u00e9 \\U0001F600\"\n"
      "s2 = 'C:\\path'\n"
      "s3 = \"\"\"\nline1\\\n    line2\"\"\"\"\n"
      "s4 = '''\r\nraw\r\n'''\n"
      "i1 = -9_223_372_036_854_775_808\n"
      "i2 = 0xDEAD_beef\n"
      "i3 = 0o17\n"
      "i4 = 0b101\n"
      "f1 = 6.25e-1\n"
      "f2 = -inf\n"
      "b = false\n"
      "d1 = 1979-05-27 07:32:00.5-07:00\n"
      "d2 = 1979-05-27\n"
      "d3 = 07:32:00\n"
      "d4 = 2024-02-29T00:00:00\n";
  auto r = parse(text);
  ASSERT_TRUE(r.ok()) << r.error().message;
  const Document& d = *r;
  EXPECT_EQ(at(d, {"s1"})->text, "tab\there \"q\" \xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(at(d, {"s2"})->text, "C:\\path");
  EXPECT_EQ(at(d, {"s3"})->text, "line1line2\"");
  EXPECT_EQ(at(d, {"s4"})->text, "raw\n");
  EXPECT_EQ(at(d, {"i1"})->integer, INT64_MIN);
  EXPECT_EQ(at(d, {"i2"})->integer, 0xDEADBEEF);
  EXPECT_EQ(at(d, {"i3"})->integer, 15);
  EXPECT_EQ(at(d, {"i4"})->integer, 5);
  EXPECT_EQ(at(d, {"f1"})->floating, 0.625);
  EXPECT_TRUE(std::isinf(at(d, {"f2"})->floating) && at(d, {"f2"})->floating < 0);
  EXPECT_EQ(at(d, {"b"})->kind, Kind::Boolean);
  EXPECT_EQ(at(d, {"d1"})->kind, Kind::OffsetDateTime);
  EXPECT_EQ(at(d, {"d1"})->text, "1979-05-27 07:32:00.5-07:00");
  EXPECT_EQ(at(d, {"d2"})->kind, Kind::LocalDate);
  EXPECT_EQ(at(d, {"d3"})->kind, Kind::LocalTime);
  EXPECT_EQ(at(d, {"d4"})->kind, Kind::LocalDateTime);
}

TEST(Toml, TablesArraysAndSpans) {
  const std::string text =
      "top.dotted = 1  # trailing\n"
      "[[edge]]\n"
      "from = \"a\"\n"
      "\n"
      "[[edge]]\n"
      "x = [ 1, [2, 3], # comment\n"
      "  {k = \"v\", n.m = true}, ]\n"
      "[a.b]\n"
      "[a]\n"
      "c = 1\n";
  auto r = parse(text);
  ASSERT_TRUE(r.ok()) << r.error().message;
  const Document& d = *r;
  // Keys keep file order; arrays of tables keep one header span per element.
  ASSERT_EQ(d.root().entries.size(), 3u);
  EXPECT_EQ(d.root().entries[1].key, "edge");
  const Node* edges = at(d, {"edge"});
  ASSERT_TRUE(edges->array_of_tables);
  ASSERT_EQ(edges->items.size(), 2u);
  EXPECT_EQ(slice(d, d.node(edges->items[0]).span), "[[edge]]");
  EXPECT_EQ(d.node(edges->items[1]).span.start, text.find("[[edge]]", 30));
  EXPECT_EQ(slice(d, at(d, {"edge", "0", "from"})->span), "\"a\"");
  EXPECT_EQ(slice(d, at(d, {"edge", "1", "x", "2"})->span), "{k = \"v\", n.m = true}");
  EXPECT_TRUE(at(d, {"edge", "1", "x", "2", "n", "m"})->boolean);
  EXPECT_EQ(at(d, {"edge", "1", "x", "1", "1"})->integer, 3);
  EXPECT_EQ(at(d, {"a", "c"})->integer, 1);
  EXPECT_EQ(slice(d, at(d, {"a"})->span), "[a]");  // defined after being implied by [a.b]
  EXPECT_EQ(slice(d, d.root().entries[0].key_span), "top");

  // Statements partition the text and say what each line is.
  std::string rebuilt;
  size_t expect = 0;
  for (const Statement& st : d.statements) {
    EXPECT_EQ(st.span.start, expect);
    expect = st.span.end;
    rebuilt += slice(d, st.span);
  }
  EXPECT_EQ(rebuilt, text);
  ASSERT_EQ(d.statements.size(), 9u);
  EXPECT_EQ(d.statements[0].kind, StatementKind::KeyValue);
  EXPECT_EQ(slice(d, d.statements[0].key), "top.dotted");
  EXPECT_EQ(d.statements[1].kind, StatementKind::ArrayTable);
  EXPECT_EQ(d.statements[3].kind, StatementKind::Blank);
  EXPECT_EQ(slice(d, d.statements[5].span), "x = [ 1, [2, 3], # comment\n  {k = \"v\", n.m = true}, ]\n");
}

TEST(Toml, RejectsInvalidDocuments) {
  struct Case {
    const char* text;
    size_t error_at;  // byte offset the error points to
  };
  const Case cases[] = {
      {"a = 1\na = 2\n", 6},                    // duplicate key
      {"[t]\n[t]\n", 4},                        // table defined twice
      {"[t.u]\n[t]\nu = 1\n", 10},              // key clashes with an implied table
      {"a = {b = 1}\n[a.c]\n", 13},              // inline tables are closed
      {"a = []\n[[a]]\n", 7},                   // static array cannot grow
      {"[[a]]\n[a]\n", 6},                      // array of tables reopened as a table
      {"[a.b.c]\nz = 1\n[a]\nb.c.t = 2\n", 18},  // dotted key into a header table
      {"[x]\ny.z = 1\n[x.y]\n", 12},            // header over a dotted table
      {"a = \"unterminated\n", 17},
      {"a = 01\n", 4},
      {"a = 1__0\n", 4},
      {"a = 0x\n", 4},
      {"a = 9223372036854775808\n", 4},
      {"a = +0x10\n", 4},
      {"a = 2023-02-29\n", 4},
      {"a = 24:00:00\n", 4},
      {"a = \"\\e\"\n", 5},
      {"a = \"\\uD800\"\n", 5},
      {"a = {b = 1,}\n", 10},
      {"a = {b = 1,\n c = 2}\n", 11},
      {"a = [1 2]\n", 7},
      {"a = 1 b = 2\n", 6},
      {"a\n", 1},
      {"[a\n", 2},
      {"[[a]\n", 4},
      {"a = \"x\x01\"\n", 6},
      {"# bell \x07\n", 7},
      {"a = 1\rb = 2\n", 5},
      {"a = \"\xff\"\n", 5},
      {"a = '''x''''''\n", 8},
  };
  for (const Case& c : cases) {
    auto r = parse(c.text);
    EXPECT_FALSE(r.ok()) << c.text;
    if (r.ok()) continue;
    EXPECT_EQ(r.error().span.start, c.error_at) << c.text << " -> " << r.error().message;
    EXPECT_EQ(r.error().message.find('\n'), std::string::npos);
  }
}

TEST(Toml, DeepNestingIsAnErrorNotACrash) {
  std::string deep = "a = " + std::string(100000, '[') + std::string(100000, ']') + "\n";
  EXPECT_FALSE(parse(deep).ok());
  std::string ok = "a = " + std::string(100, '[') + std::string(100, ']') + "\n";
  EXPECT_TRUE(parse(ok).ok());
  std::string long_key = "[" + std::string(300, 'k');
  for (int i = 0; i < 300; ++i) long_key += ".k";
  EXPECT_FALSE(parse(long_key + "]\n").ok());
}

}  // namespace toml_test
