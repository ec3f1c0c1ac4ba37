#include "core/src/unicode.h"

#include <gtest/gtest.h>

namespace unicode_test {

using namespace tarv_core::unicode;

TEST(Unicode, Utf8Validation) {
  struct Row {
    std::string_view text;
    std::string_view fault;  // empty when valid
    size_t chars;
  };
  const Row rows[] = {
      {"", "", 0},
      {"ascii", "", 5},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "", 3},                  // é € 😀
      {"\xf4\x8f\xbf\xbf", "", 1},                                      // U+10FFFF
      {"ab\xff", "invalid utf-8 sequence of 1 bytes from index 2", 3},
      {"a\xe2\x82", "incomplete utf-8 byte sequence from index 1", 2},
      {"\xe2\x82x", "invalid utf-8 sequence of 2 bytes from index 0", 2},
      {"\xc0\x80", "invalid utf-8 sequence of 1 bytes from index 0", 2},  // overlong NUL
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0", 3},  // surrogate
      {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0", 4},  // above U+10FFFF
      {"\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 0", 1},
  };
  for (const auto& r : rows) {
    auto err = validate_utf8(r.text);
    EXPECT_EQ(err ? err->describe() : "", r.fault) << r.text;
    EXPECT_EQ(is_valid_utf8(r.text), r.fault.empty());
    EXPECT_EQ(char_count(r.text), r.chars) << r.text;
  }
  EXPECT_EQ(to_valid_utf8("a\xe2\x82z\xff"), "a\xef\xbf\xbdz\xef\xbf\xbd");
  std::string out;
  append_utf8(out, 0x1F600);
  append_utf8(out, 0xD800);  // not a scalar value
  EXPECT_EQ(out, "\xf0\x9f\x98\x80\xef\xbf\xbd");
}

TEST(Unicode, Utf8FaultAtEveryPlaceOfAWord) {
  // Each fault behind every length of ASCII up to past a 64-byte block (so
  // at every byte of a word, in the tail and in a text shorter than a word),
  // behind a valid multi-byte character, and followed by more text.
  struct Fault {
    std::string_view bytes;
    uint8_t error_len;  // 0: the text ends inside the sequence
  };
  const Fault faults[] = {
      {"\xff", 1},
      {"\x80", 1},                  // a lone continuation byte
      {"\xc0\x80", 1},              // overlong NUL
      {"\xe0\x80\x80", 1},          // overlong three-byte form
      {"\xf0\x80\x80\x80", 1},      // overlong four-byte form
      {"\xed\xa0\x80", 1},          // surrogate
      {"\xf4\x90\x80\x80", 1},      // above U+10FFFF
      {"\xf5\x80\x80\x80", 1},
      {"\xe2\x82x", 2},
      {"\xf0\x9f\x98x", 3},
      {"\xc3", 0},
      {"\xe2\x82", 0},
      {"\xf0\x9f\x98", 0},
  };
  for (const Fault& f : faults)
    for (std::string_view before : {"", "\xc3\xa9", "\xf0\x9f\x98\x80"})
      for (size_t ascii = 0; ascii <= 70; ++ascii)
        for (std::string_view after : {"", "z", "zzzzzzzzzz"}) {
          if (f.error_len == 0 && !after.empty()) continue;
          const std::string text = std::string(ascii, 'a') + std::string(before) + std::string(f.bytes) +
                                   std::string(after);
          const size_t at = ascii + before.size();
          const auto err = validate_utf8(text);
          ASSERT_TRUE(err.has_value()) << text;
          EXPECT_EQ(err->valid_up_to, at) << text;
          EXPECT_EQ(err->error_len, f.error_len) << text;
          EXPECT_FALSE(is_valid_utf8(text)) << text;
        }
  // Valid text of every length, with a character beyond ASCII at every place.
  for (size_t n = 0; n <= 70; ++n) {
    EXPECT_TRUE(is_valid_utf8(std::string(n, 'a')));
    for (size_t k = 0; k <= n; ++k) {
      std::string text = std::string(n, 'a');
      text.insert(k, "\xe2\x82\xac");
      EXPECT_TRUE(is_valid_utf8(text)) << text;
    }
  }
}

TEST(Unicode, SlicingNeverSplitsACharacter) {
  const std::string_view s = "a\xc3\xa9" "b\xf0\x9f\x98\x80";  // a é b 😀 : bytes 0,1-2,3,4-7
  struct Row {
    size_t begin, end;
    std::string_view want;
  };
  const Row rows[] = {
      {0, 8, s},
      {0, 2, "a"},               // the end inside é moves back
      {2, 4, "b"},               // the start inside é moves forward
      {1, 3, "\xc3\xa9"},
      {4, 7, ""},                // inside one character
      {5, 100, ""},              // clamped to the text, then narrowed
      {6, 3, ""},
  };
  for (const auto& r : rows) EXPECT_EQ(slice(s, r.begin, r.end), r.want) << r.begin << ".." << r.end;
  EXPECT_EQ(truncate_bytes(s, 7), "a\xc3\xa9" "b");
  EXPECT_EQ(truncate_bytes(s, 99), s);
  EXPECT_EQ(prefix_chars(s, 2), "a\xc3\xa9");
  EXPECT_EQ(prefix_chars(s, 9), s);
  EXPECT_EQ(floor_char_boundary(s, 6), 4u);
  EXPECT_EQ(ceil_char_boundary(s, 5), 8u);
  // A run of stray continuation bytes is crossed at most three at a time.
  const std::string_view broken = "\x80\x80\x80\x80\x80";
  EXPECT_EQ(floor_char_boundary(broken, 4), 1u);
}

TEST(Unicode, WhiteSpaceAndTrimming) {
  const char32_t white[] = {0x09, 0x0A, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  const char32_t not_white[] = {'a', 0x00, 0x200B, 0x180E, 0xFEFF, 0x1F};
  for (char32_t c : white) EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<uint32_t>(c);
  for (char32_t c : not_white) EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<uint32_t>(c);

  EXPECT_EQ(trim("\xc2\xa0 \tx y\r\n\xe3\x80\x80"), "x y");
  EXPECT_EQ(trim_start("  x "), "x ");
  EXPECT_EQ(trim_end("  x "), "  x");
  EXPECT_EQ(trim("\xe2\x80\x8bx"), "\xe2\x80\x8bx");  // a zero-width space is not white space
  EXPECT_EQ(trim_end("x\xa0"), "x\xa0");             // a stray byte is never trimmed
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \xe2\x80\xa8\t"));
  EXPECT_FALSE(is_blank(" . "));
  EXPECT_TRUE(contains_white_space("a\xc2\x85" "b"));
  EXPECT_FALSE(contains_white_space("a.b"));
}

TEST(Unicode, FullCaseMapping) {
  struct Row {
    std::string got, want;
  };
  const Row rows[] = {
      {to_upper("stra\xc3\x9f" "e"), "STRASSE"},
      {to_lower("\xce\x9f\xce\x94\xce\x9f\xce\xa3"), "\xce\xbf\xce\xb4\xce\xbf\xcf\x82"},  // final sigma
      {to_lower("\xc4\xb0"), "i\xcc\x87"},                                               // dotted capital I
      {to_lower("MiXeD_09"), "mixed_09"},
      {to_upper("get"), "GET"},
      {to_upper("\xc3\xa9t\xc3\xa9"), "\xc3\x89T\xc3\x89"},
      {to_lower("A\xff"), "a\xef\xbf\xbd"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.got, r.want);
}

TEST(Unicode, GeneralCategoryAndQuotedForm) {
  struct Cat {
    char32_t cp;
    std::string_view want;
  };
  const Cat cats[] = {{'A', "Lu"}, {'a', "Ll"}, {'1', "Nd"}, {' ', "Zs"}, {0, "Cc"}, {0xAD, "Cf"}, {0xE000, "Co"},
                      {0x0378, "Cn"}, {0x2028, "Zl"}, {0x2029, "Zp"}, {0x0301, "Mn"}, {'_', "Pc"}, {0x20AC, "Sc"}};
  for (const auto& c : cats) EXPECT_EQ(general_category(c.cp), c.want) << std::hex << static_cast<uint32_t>(c.cp);
  EXPECT_TRUE(is_grapheme_extend(0x0301));
  EXPECT_TRUE(is_grapheme_extend(0xFE0F));
  EXPECT_FALSE(is_grapheme_extend('e'));

  struct Row {
    std::string_view in, want;
  };
  const Row rows[] = {
      {"plain text", R"("plain text")"},
      {"a\"b\\c'", R"("a\"b\\c'")"},
      {std::string_view("\t\r\n\0", 4), R"("\t\r\n\0")"},
      {"\x1b\x7f", R"("\u{1b}\u{7f}")"},
      {"\xc2\x85\xc2\xa0", R"("\u{85}\u{a0}")"},                    // Cc and Zs other than the space
      {"\xe2\x80\x8b\xe2\x80\x8d", R"("\u{200b}\u{200d}")"},        // format characters
      {"e\xcc\x81", R"("e\u{301}")"},                                // a combining mark
      {"\xee\x80\x80\xcd\xb8", R"("\u{e000}\u{378}")"},             // private use, unassigned
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u{2028}\u{2029}")"},
      {"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", "\"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\""},  // printable as they are
      {"\xff", "\"\xef\xbf\xbd\""},
  };
  for (const auto& r : rows) EXPECT_EQ(quoted(r.in), r.want) << r.in;
}

// Names on one line of a text answer: what could break the line is escaped,
// everything else (backslashes, combining marks, spaces, bad bytes) is kept.
TEST(Unicode, OnOneLineEscapesOnlyWhatBreaksALine) {
  struct Row {
    std::string_view in, want;
  } rows[] = {
      {"src/app/main.go", "src/app/main.go"},
      {"a b\\c \xc3\xa9 e\xcc\x81 \xe2\x80\x8b \xc2\xa0 \xff", "a b\\c \xc3\xa9 e\xcc\x81 \xe2\x80\x8b \xc2\xa0 \xff"},
      {"x\n\n[main::f] *\n:kind", R"(x\n\n[main::f] *\n:kind)"},
      {std::string_view("\t\r\0\x1b\x7f", 5), R"(\t\r\0\u{1b}\u{7f})"},
      {"a\xc2\x85" "b\xe2\x80\xa8" "c\xe2\x80\xa9", R"(a\u{85}b\u{2028}c\u{2029})"},
  };
  for (const auto& r : rows) EXPECT_EQ(on_one_line(r.in), r.want) << r.in;
}

}  // namespace unicode_test
