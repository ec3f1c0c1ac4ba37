#include "core/src/json_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

namespace json_reader_test {

using namespace tarv_core::json;

namespace {

std::string error_text(std::string_view text) {
  Result<Value> r = parse(text);
  if (r) return "ok";
  return describe(text, r.error());
}

}  // namespace

TEST(JsonReader, ScalarsKeepIntegerAndFloatApart) {
  struct Row {
    std::string_view text;
    Kind kind;
    std::string_view json;  // written back
  };
  const Row rows[] = {
      {"0", Kind::UInt, "0"},
      {"18446744073709551615", Kind::UInt, "18446744073709551615"},
      {"-9223372036854775808", Kind::Int, "-9223372036854775808"},
      {"-0", Kind::Int, "0"},
      {"18446744073709551616", Kind::Float, "1.8446744073709552e19"},  // beyond 64 bits
      {"1.0", Kind::Float, "1.0"},
      {"1e2", Kind::Float, "100.0"},
      {"-1.5E-3", Kind::Float, "-0.0015"},
      {"1e-400", Kind::Float, "0.0"},
      {" true ", Kind::Bool, "true"},
      {"null", Kind::Null, "null"},
      {R"("a\"\\\/\b\f\n\r\t")", Kind::String, R"("a\"\\/\b\f\n\r\t")"},
      {R"("\u00e9\uD83D\uDE00")", Kind::String, "\"\xc3\xa9\xf0\x9f\x98\x80\""},
      {"\"\xc3\xa9\"", Kind::String, "\"\xc3\xa9\""},
  };
  for (const auto& r : rows) {
    Result<Value> v = parse(r.text);
    ASSERT_TRUE(v) << r.text << ": " << describe(r.text, v.error());
    EXPECT_EQ(v->kind, r.kind) << r.text;
    EXPECT_EQ(to_json(*v), r.json) << r.text;
  }
  EXPECT_EQ(parse("18446744073709551615")->as_u64(), UINT64_MAX);
  EXPECT_FALSE(parse("18446744073709551615")->as_i64());
  EXPECT_FALSE(parse("1.0")->as_u64());  // a whole float is still a float
  EXPECT_EQ(parse("-3")->as_i64(), -3);
  EXPECT_FALSE(parse("-3")->as_u64());
}

TEST(JsonReader, ObjectsKeepOrderDuplicatesAndSpans) {
  const std::string_view text = R"( {"b":1, "a":[true,{}], "b":"x"} )";
  Result<Value> v = parse(text);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->members.size(), 3u);
  EXPECT_EQ(v->members[0].key, "b");
  EXPECT_EQ(v->members[2].key, "b");
  EXPECT_EQ(*v->find("b")->as_string(), "x");  // the later member wins a lookup
  EXPECT_EQ(v->find("zz"), nullptr);
  EXPECT_EQ(text.substr(v->start, v->end - v->start), R"({"b":1, "a":[true,{}], "b":"x"})");
  const Member& a = v->members[1];
  EXPECT_EQ(text.substr(a.key_start, a.key_end - a.key_start), R"("a")");
  EXPECT_EQ(text.substr(a.value.start, a.value.end - a.value.start), "[true,{}]");
  EXPECT_EQ(to_json(*v), R"({"b":1,"a":[true,{}],"b":"x"})");
}

TEST(JsonReader, SyntaxErrorsWithPositions) {
  struct Row {
    std::string_view text;
    std::string_view want;
  };
  const Row rows[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"{}x", "trailing characters at line 1 column 3"},
      {"{}\n  [", "trailing characters at line 2 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b")", "expected `,` or `}` at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1e999", "number out of range at line 1 column 5"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\uD800")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\uDC00")", "lone trailing surrogate in hex escape at line 1 column 7"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
  };
  for (const auto& r : rows) EXPECT_EQ(error_text(r.text), r.want) << r.text;
}

TEST(JsonReader, NestingIsBounded) {
  std::string ok(128, '['), deep(129, '[');
  ok += std::string(128, ']');
  deep += std::string(129, ']');
  EXPECT_TRUE(parse(ok));
  EXPECT_EQ(error_text(deep), "recursion limit exceeded at line 1 column 129");
  // A hostile depth fails fast instead of exhausting the stack.
  EXPECT_FALSE(parse(std::string(1'000'000, '[')));
}

TEST(JsonReader, MessageForms) {
  const std::array<std::string_view, 1> one{"a"};
  const std::array<std::string_view, 2> two{"llm", "human"};
  const std::array<std::string_view, 3> three{"scope", "prefix", "origin"};
  struct Row {
    std::string got, want;
  };
  const Row rows[] = {
      {de::one_of(one), "`a`"},
      {de::one_of(two), "`llm` or `human`"},
      {de::one_of(three), "one of `scope`, `prefix`, `origin`"},
      {de::unknown_field("colour", three), "unknown field `colour`, expected one of `scope`, `prefix`, `origin`"},
      {de::unknown_field("x", {}), "unknown field `x`, there are no fields"},
      {de::unknown_variant("robot", two), "unknown variant `robot`, expected `llm` or `human`"},
      {de::missing_field("entry"), "missing field `entry`"},
      {de::duplicate_field("text"), "duplicate field `text`"},
      {de::invalid_type(de::found_string("1"), "u32"), "invalid type: string \"1\", expected u32"},
      {de::invalid_type(de::found_string("a\"b\\c\t\n\r" + std::string(1, '\0') + "\x1b'\xc3\xa9"), "a string"),
       "invalid type: string \"a\\\"b\\\\c\\t\\n\\r\\0\\u{1b}'\xc3\xa9\", expected a string"},
      {de::invalid_type(std::string(de::kFoundMap), "a sequence"), "invalid type: map, expected a sequence"},
      {de::invalid_value(de::found_integer(int64_t{-1}), "usize"), "invalid value: integer `-1`, expected usize"},
      {de::invalid_type(de::found_float(1.0), "u32"), "invalid type: floating point `1.0`, expected u32"},
      {de::invalid_type(de::found_bool(true), "a string"), "invalid type: boolean `true`, expected a string"},
      {de::invalid_length(2, "struct WrapperDecl with 12 elements"),
       "invalid length 2, expected struct WrapperDecl with 12 elements"},
      {de::at_line_column("missing field `x`", 3, 14), "missing field `x` at line 3 column 14"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.got, r.want);
}

TEST(JsonReader, TypedScalars) {
  auto msg = [](std::string_view text, auto read) {
    Value v = *parse(text);
    auto r = read(v);
    return r ? std::string("ok") : describe(text, r.error());
  };
  struct Row {
    std::string got, want;
  };
  const Row rows[] = {
      {msg("4294967295", read_u32), "ok"},
      {msg("4294967296", read_u32), "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {msg("-1", read_u32), "invalid value: integer `-1`, expected u32 at line 1 column 2"},
      {msg("1.0", read_u32), "invalid type: floating point `1.0`, expected u32 at line 1 column 3"},
      {msg(R"("5")", read_u32), "invalid type: string \"5\", expected u32 at line 1 column 3"},
      {msg("null", read_string), "invalid type: null, expected a string at line 1 column 4"},
      {msg(" [1]", read_string), "invalid type: sequence, expected a string at line 1 column 1"},
      {msg("1", read_bool), "invalid type: integer `1`, expected a boolean at line 1 column 1"},
      {msg("-9223372036854775808", [](const Value& v) { return read_i64(v); }), "ok"},
      {msg("2", read_f64), "ok"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.got, r.want);
}

TEST(JsonReader, FieldReadersTakeNullAsAbsent) {
  std::string s = "old";
  std::optional<std::string> os = "old";
  std::optional<uint32_t> on = 7;
  EXPECT_FALSE(read_opt_string_into(*parse("null"), os));
  EXPECT_FALSE(os.has_value());
  EXPECT_FALSE(read_opt_u32_into(*parse("null"), on));
  EXPECT_FALSE(on.has_value());
  EXPECT_FALSE(read_string_into(*parse(R"("new")"), s));
  EXPECT_FALSE(read_opt_string_into(*parse(R"("x")"), os));
  EXPECT_FALSE(read_opt_u32_into(*parse("42"), on));
  EXPECT_EQ(s, "new");
  EXPECT_EQ(os, "x");
  EXPECT_EQ(on, 42u);

  // A plain string field refuses null; failures name what was expected.
  auto e = read_string_into(*parse("null"), s);
  ASSERT_TRUE(e);
  EXPECT_EQ(describe("null", *e), "invalid type: null, expected a string at line 1 column 4");
  e = read_opt_u32_into(*parse("-1"), on);
  ASSERT_TRUE(e);
  EXPECT_EQ(describe("-1", *e), "invalid value: integer `-1`, expected u32 at line 1 column 2");
  EXPECT_EQ(s, "new");
  EXPECT_EQ(on, 42u);
}

// A record pair shaped like a documentation manifest row: optional fields,
// an enumeration, unknown keys skipped, and a positional array form.
namespace {

struct Prov {
  size_t kind = 0;
  std::optional<std::string> url, container, version;
};
struct Doc {
  std::string rel_path, text;
  Prov prov;
};

constexpr std::array<std::string_view, 4> kKinds{"File", "Confluence", "Notion", "Wiki"};

std::optional<Error> read_opt(const Value& v, std::optional<std::string>& out) {
  if (v.is_null()) return std::nullopt;
  Result<std::string> s = read_string(v);
  if (!s) return s.error();
  out = *s;
  return std::nullopt;
}

Result<Prov> read_prov(const Value& v) {
  static constexpr Field fields[] = {{"kind"}, {"url", false}, {"container", false}, {"version", false}};
  Prov p;
  auto err = read_record(v, RecordShape{"struct DocProvenance", fields}, [&](size_t i, const Value& f) -> std::optional<Error> {
    switch (i) {
      case 0: {
        Result<size_t> k = read_variant(f, kKinds);
        if (!k) return k.error();
        p.kind = *k;
        return std::nullopt;
      }
      case 1: return read_opt(f, p.url);
      case 2: return read_opt(f, p.container);
      default: return read_opt(f, p.version);
    }
  });
  if (err) return *err;
  return p;
}

Result<Doc> read_doc(const Value& v) {
  static constexpr Field fields[] = {{"rel_path"}, {"text"}, {"provenance"}};
  Doc d;
  auto err = read_record(v, RecordShape{"struct DocRecord", fields}, [&](size_t i, const Value& f) -> std::optional<Error> {
    if (i == 2) {
      Result<Prov> p = read_prov(f);
      if (!p) return p.error();
      d.prov = *p;
      return std::nullopt;
    }
    Result<std::string> s = read_string(f);
    if (!s) return s.error();
    (i == 0 ? d.rel_path : d.text) = *s;
    return std::nullopt;
  });
  if (err) return *err;
  return d;
}

std::string doc_outcome(std::string_view line) {
  Result<Doc> d = read_document<Doc>(line, read_doc);
  if (!d) return describe(line, d.error());
  const Prov& p = d->prov;
  return std::string(kKinds[p.kind]) + " url=" + p.url.value_or("-") + " container=" + p.container.value_or("-") +
         " version=" + p.version.value_or("-");
}

}  // namespace

TEST(JsonReader, RecordsLikeDerivedReaders) {
  struct Row {
    std::string_view line, want;
  };
  const Row rows[] = {
      {R"({"rel_path":"p","text":"t","provenance":{"kind":"Notion"}})", "Notion url=- container=- version=-"},
      {R"({"rel_path":"p","text":"t","provenance":{"kind":"Notion","url":null,"id":7},"id":7})",
       "Notion url=- container=- version=-"},
      {R"(["p","t",["Wiki",null,"s",null]])", "Wiki url=- container=s version=-"},
      {R"({"rel_path":"p","text":"t","provenance":{"kind":{"File":null}}})", "File url=- container=- version=-"},
      {R"({"rel_path":"p","text":"t","provenance":{"kind":"notion"}})",
       "unknown variant `notion`, expected one of `File`, `Confluence`, `Notion`, `Wiki` at line 1 column 56"},
      {R"({"provenance":{"kind":"File"}})", "missing field `rel_path` at line 1 column 30"},
      {R"({"rel_path":"p","text":"t"})", "missing field `provenance` at line 1 column 27"},
      {R"({"rel_path":"p","text":"t","text":"u"})", "duplicate field `text` at line 1 column 33"},
      {R"(["p","t"])", "invalid length 2, expected struct DocRecord with 3 elements at line 1 column 9"},
      {R"(["p","t",["Wiki",null,"s"]])",
       "invalid length 3, expected struct DocProvenance with 4 elements at line 1 column 26"},
      {R"(["p","t",["Wiki",null,"s",null],1])", "trailing characters at line 1 column 33"},
      {"5", "invalid type: integer `5`, expected struct DocRecord at line 1 column 1"},
      {R"({"rel_path":1})", "invalid type: integer `1`, expected a string at line 1 column 13"},
      {R"({"rel_path":"p","text":"t","provenance":{"kind":"File"}} {})", "trailing characters at line 1 column 58"},
      {R"({"rel_path":"p","text":"t","provenance":{"kind":"File"}}   )", "File url=- container=- version=-"},
      // Schema faults are met before later syntax faults, as a streaming reader would.
      {R"({"text":1} x)", "invalid type: integer `1`, expected a string at line 1 column 9"},
  };
  for (const auto& r : rows) EXPECT_EQ(doc_outcome(r.line), r.want) << r.line;
}

TEST(JsonReader, UnknownFieldsRefusedWhenDenied) {
  static constexpr Field fields[] = {{"qname"}, {"kind", false}, {"hint", false}, {"cell"}, {"entry"}};
  const RecordShape shape{"struct CellRow", fields, /*deny_unknown_fields=*/true};
  auto outcome = [&](std::string_view line) {
    Result<Value> v = parse(line);
    if (!v) return describe(line, v.error());
    std::optional<Error> e = read_record(*v, shape, [](size_t, const Value&) { return std::optional<Error>(); });
    return e ? describe(line, *e) : std::string("ok");
  };
  EXPECT_EQ(outcome(R"({"qnam":"a"})"),
            "unknown field `qnam`, expected one of `qname`, `kind`, `hint`, `cell`, `entry` at line 1 column 7");
  EXPECT_EQ(outcome(R"({"qname":"a","cell":"ROLE"})"), "missing field `entry` at line 1 column 27");
  EXPECT_EQ(outcome(R"({"qname":"a","cell":"ROLE","entry":null})"), "ok");
  EXPECT_EQ(outcome("[]"), "invalid length 0, expected struct CellRow with 5 elements at line 1 column 2");
}

}  // namespace json_reader_test
