#include <map>
#include <string>

#include <gtest/gtest.h>

#include "code-domain/src/cells/code_span.h"
#include "testing/src/hex.h"

namespace tarv_code_domain::code_span {
namespace code_span_test {

using tarv_testing::hex;
using tarv_testing::unhex;

// A strings table of `n` entries named f0, f1, ...; entry 7 tries to leave the repository.
SpanOrError decode_with(std::string_view payload, uint64_t n = 4) {
  return CodeSpan::decode(payload, n, [n](uint64_t i) -> std::optional<std::string_view> {
    static const std::string names[] = {"f0", "f1", "f2", "src/a.py", "f4", "f5", "f6", "../etc/passwd"};
    if (i >= n || i >= 8) return std::nullopt;
    return names[i];
  });
}

TEST(CodeSpanTest, OfAndSlice) {
  const std::string src = "def f():\n    return \"é\"\n";
  CodeSpan s = CodeSpan::of("a.py", 4, std::string_view(src).substr(4, 5));
  EXPECT_EQ(s.end, 9u);
  EXPECT_EQ(s.slice(src), "f():\n");
  CodeSpan empty = CodeSpan::of("a.py", src.size(), "");
  EXPECT_EQ(empty.end, empty.start);
  EXPECT_EQ(empty.xxh64, xxh64(""));
  EXPECT_EQ(empty.slice(src), "");
  EXPECT_EQ(CodeSpan::of("a", UINT64_MAX - 1, "abc").end, UINT64_MAX);

  std::string changed = src;
  changed[5] = 'X';
  const size_t e = src.find("\xC3");
  struct Case {
    const char* what;
    CodeSpan span;
    std::string source;
  } none[] = {
      {"hash mismatch", s, changed},
      {"file shorter than end", s, src.substr(0, 8)},
      {"end below start", CodeSpan{"a.py", 5, 4, s.xxh64}, src},
      {"cuts a character", CodeSpan::of("a.py", e, std::string_view(src).substr(e, 1)), src},
  };
  for (const auto& c : none) EXPECT_FALSE(c.span.slice(c.source)) << c.what;
}

TEST(CodeSpanTest, SliceOfAWholeUtf8FileNeedsNoScanOfItsOwn) {
  // One-, two-, three- and four-byte characters: every span of the file gets
  // the same answer whether or not the file is known to be UTF-8.
  const std::string src = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  for (uint64_t start = 0; start <= src.size(); ++start)
    for (uint64_t end = start; end <= src.size(); ++end) {
      const CodeSpan span = CodeSpan::of("a", start, std::string_view(src).substr(start, end - start));
      EXPECT_EQ(span.slice(src, true), span.slice(src)) << start << ".." << end;
    }
}

TEST(CodeSpanTest, EncodeDecode) {
  CodeSpan s{"src/a.py", 120, 480, 0xff};
  const std::string p = s.encode(3);
  EXPECT_EQ(hex(p), "02 03 78 E8 02 FF 00 00 00 00 00 00 00");
  SpanOrError back = decode_with(p);
  ASSERT_TRUE(std::holds_alternative<CodeSpan>(back)) << std::get<std::string>(back);
  EXPECT_EQ(std::get<CodeSpan>(back), s);
  // end below start encodes length 0 and decodes with end = start.
  SpanOrError flat = decode_with(CodeSpan{"src/a.py", 9, 2, 1}.encode(3));
  EXPECT_EQ(std::get<CodeSpan>(flat).end, 9u);
  // Ten-byte maximum value and a non-minimal zero.
  SpanOrError big = decode_with(unhex("02 80 00 FF FF FF FF FF FF FF FF FF 01 00 01 00 00 00 00 00 00 00"), 1);
  ASSERT_TRUE(std::holds_alternative<CodeSpan>(big)) << std::get<std::string>(big);
  EXPECT_EQ(std::get<CodeSpan>(big).start, UINT64_MAX);
  EXPECT_EQ(std::get<CodeSpan>(big).file, "f0");
}

TEST(CodeSpanTest, DecodeMessages) {
  const std::string hash8(8, '\0');
  struct Case {
    std::string payload;
    const char* message;
    uint64_t table = 4;
  } cases[] = {
      {"", "not a CODE span payload (tag None)"},
      {unhex("01 03"), "not a CODE span payload (tag Some(1))"},
      {unhex("02"), "truncated varint (file) at byte 1"},
      {unhex("02 80"), "truncated varint (file) at byte 2"},
      {unhex("02 FF FF FF FF FF FF FF FF FF 02"), "varint (file) overflows u64"},
      {unhex("02 04 00 00") + hash8, "file index 4 outside the 4-entry strings table"},
      {unhex("02 03"), "truncated varint (start) at byte 2"},
      {unhex("02 03 05"), "truncated varint (len) at byte 3"},
      {unhex("02 03 05 FF FF FF FF FF FF FF FF FF 01") + hash8, "range 5+18446744073709551615 past u64"},
      {unhex("02 03 78 E8 02 FF 00 00 00 00 00 00"), "truncated payload: no 8-byte xxh64 at byte 5"},
      {unhex("02 03 78 E8 02 FF 00 00 00 00 00 00 00 00"), "1 trailing byte(s)"},
      {unhex("02 07 00 00") + hash8, "file index 7 names a path outside the repository", 8},
  };
  for (const auto& c : cases) {
    SpanOrError r = decode_with(c.payload, c.table);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.message;
    EXPECT_EQ(std::get<std::string>(r), c.message);
  }
}

// A reader decoding many spans passes the index whose path it has already
// seen pass the confinement check; any other index is still checked, and
// a failed decode leaves the memo as it was.
TEST(CodeSpanTest, DecodeRefRemembersOnlyTheConfinedIndex) {
  static const std::string names[] = {"f0", "f1", "f2", "src/a.py", "f4", "f5", "f6", "../etc/passwd"};
  auto lookup = [](uint64_t i) -> std::optional<std::string_view> {
    if (i >= 8) return std::nullopt;
    return names[i];
  };
  std::optional<uint64_t> confined;
  SpanRefOrError a = CodeSpan::decode_ref(CodeSpan{"src/a.py", 4, 9, 5}.encode(3), 8, lookup, &confined);
  ASSERT_TRUE(std::holds_alternative<SpanRef>(a)) << std::get<std::string>(a);
  EXPECT_EQ(std::get<SpanRef>(a).file.data(), names[3].data());  // a view into the table, not a copy
  EXPECT_EQ(std::get<SpanRef>(a).end, 9u);
  EXPECT_EQ(confined, 3u);
  SpanRefOrError out = CodeSpan::decode_ref(CodeSpan{"", 0, 1, 0}.encode(7), 8, lookup, &confined);
  ASSERT_TRUE(std::holds_alternative<std::string>(out));
  EXPECT_EQ(std::get<std::string>(out), "file index 7 names a path outside the repository");
  EXPECT_EQ(confined, 3u);
  SpanRefOrError truncated = CodeSpan::decode_ref(unhex("02 01 05"), 8, lookup, &confined);
  EXPECT_EQ(std::get<std::string>(truncated), "truncated varint (len) at byte 3");
  EXPECT_EQ(confined, 3u);
}

TEST(CodeSpanTest, JsonForm) {
  CodeSpan s{"src/a.py", 120, 480, 0xff};
  EXPECT_EQ(s.to_json(), R"({"code_span":{"file":"src/a.py","start":120,"end":480,"xxh64":"00000000000000ff"}})");
  EXPECT_EQ(s.to_payload(), tarv_core::CellPayload::json(s.to_json()));
  CodeSpan odd{"q\"\\\t\x01é", 0, 0, UINT64_MAX};
  EXPECT_EQ(odd.to_json(), "{\"code_span\":{\"file\":\"q\\\"\\\\\\t\\u0001é\",\"start\":0,\"end\":0,\"xxh64\":\"ffffffffffffffff\"}}");
  for (const CodeSpan& c : {s, odd}) {
    EXPECT_EQ(CodeSpan::from_payload(c.to_payload()), c);
    EXPECT_TRUE(is_span_payload(c.to_payload()));
  }
  EXPECT_FALSE(CodeSpan::from_payload(tarv_core::CellPayload::text(s.to_json())));
  EXPECT_FALSE(CodeSpan::from_payload(tarv_core::CellPayload::bytes(s.to_json())));
}

TEST(CodeSpanTest, FromPayload) {
  auto json = [](std::string body) { return tarv_core::CellPayload::json(std::move(body)); };
  const std::string inner = R"("file":"a.py","start":1,"end":5)";
  struct Case {
    std::string text;
    bool span;
  } cases[] = {
      {R"({"code_span":{)" + inner + R"(,"xxh64":"00000000000000ff"}})", true},
      {R"({"code_span":{)" + inner + R"(,"xxh64":"+0000000000000ff"}})", true},
      {R"({"code_span":{)" + inner + R"(,"xxh64":"00000000000000FF","extra":[1,{}]},"other":null}  )", true},
      {R"({"code_span": {)" + inner + R"(,"xxh64":"00000000000000ff"}})", true},  // space after the colon
      {R"({"code_span":{"file":"a","start":18446744073709551615,"end":18446744073709551615,"xxh64":"0000000000000000"}})", true},
      {R"({ "code_span":{)" + inner + R"(,"xxh64":"00000000000000ff"}})", false},
      {R"({"code_span":{)" + inner + R"(,"xxh64":"0000000000000ff"}})", false},     // 15 characters
      {R"({"code_span":{)" + inner + R"(,"xxh64":"000000000000000g"}})", false},
      {R"({"code_span":{)" + inner + R"(,"xxh64":"++00000000000000"}})", false},
      {R"({"code_span":{"file":"a.py","start":6,"end":5,"xxh64":"00000000000000ff"}})", false},
      {R"({"code_span":{"file":"a.py","start":1.5,"end":5,"xxh64":"00000000000000ff"}})", false},
      {R"({"code_span":{"file":"a.py","start":1e2,"end":500,"xxh64":"00000000000000ff"}})", false},
      {R"({"code_span":{"file":"a.py","start":-1,"end":5,"xxh64":"00000000000000ff"}})", false},
      {R"({"code_span":{"file":"a.py","start":-0,"end":5,"xxh64":"00000000000000ff"}})", false},
      {R"({"code_span":{"file":"a.py","start":18446744073709551616,"end":5,"xxh64":"00000000000000ff"}})", false},
      {R"({"code_span":{"file":"a.py","end":5,"xxh64":"00000000000000ff"}})", false},
      {R"({"code_span":{"file":7,"start":1,"end":5,"xxh64":"00000000000000ff"}})", false},
      {R"({"code_span":{)" + inner + R"(,"start":2,"xxh64":"00000000000000ff"}})", false},  // repeated field
      {R"({"code_span":{)" + inner + R"(,"xxh64":"00000000000000ff"}} x)", false},
      {R"({"code_span":[]})", false},
      {R"({"code_span":)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CodeSpan::from_payload(json(c.text)).has_value(), c.span) << c.text;
}

}  // namespace code_span_test
}  // namespace tarv_code_domain::code_span
