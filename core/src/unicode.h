#pragma once
// Text helpers every component shares: UTF-8 decoding and validation,
// slicing that never splits a character, and the Unicode properties the
// engine's rules are written in (White_Space, general category, full case
// mapping). Properties come from ICU so that every component answers the same
// way for the same character.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarv_core::unicode {

inline constexpr char32_t kReplacement = 0xFFFD;

// One decoded character. A bad sequence decodes as U+FFFD with `ok` false
// and `len` covering its maximal invalid prefix (at least one byte), so a
// decoding loop always advances and replaces each bad run exactly once.
struct Decoded {
  char32_t cp = kReplacement;
  uint8_t len = 1;
  bool ok = false;
};

// Decodes the character that starts at byte `i` (i < s.size()). Overlong
// forms, surrogates and values above U+10FFFF are bad sequences.
Decoded decode(std::string_view s, size_t i);

// Appends the UTF-8 form of `cp` (U+FFFD for a surrogate or a value beyond
// U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

// Where and how a text stops being UTF-8.
struct Utf8Error {
  size_t valid_up_to = 0;  // bytes before the bad sequence
  uint8_t error_len = 0;   // bytes of the bad sequence; 0 when the text ends inside it
  // "invalid utf-8 sequence of N bytes from index I" or
  // "incomplete utf-8 byte sequence from index I".
  std::string describe() const;
};

// Nothing when `s` is valid UTF-8, else its first fault.
std::optional<Utf8Error> validate_utf8(std::string_view s);
bool is_valid_utf8(std::string_view s);
// `s` with each bad sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view s);

// Number of characters (code points); each bad sequence counts as one.
size_t char_count(std::string_view s);

// Byte boundaries. A boundary is any offset that does not fall on a UTF-8
// continuation byte; offsets at or past the end are the end. For broken
// text no step moves more than three bytes.
bool is_char_boundary(std::string_view s, size_t i);
size_t floor_char_boundary(std::string_view s, size_t i);
size_t ceil_char_boundary(std::string_view s, size_t i);

// The bytes [begin, end) narrowed so no character is split: the start moves
// forward and the end back to the nearest boundary, so the slice never holds
// a byte outside the range. Offsets are clamped to the text.
std::string_view slice(std::string_view s, size_t begin, size_t end);
// At most `max_bytes` bytes of `s`, cut at a character boundary.
std::string_view truncate_bytes(std::string_view s, size_t max_bytes);
// The first `n` characters of `s`.
std::string_view prefix_chars(std::string_view s, size_t n);

// Unicode White_Space.
bool is_white_space(char32_t cp);
// Trimming removes White_Space from the ends; a text is blank when nothing
// is left. Bad sequences are never white space.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// The text without one leading UTF-8 byte-order mark, which readers of
// JSON, TOML and package manifests skip.
std::string_view drop_bom(std::string_view s);
bool is_blank(std::string_view s);
// Whether any character of `s` is White_Space.
bool contains_white_space(std::string_view s);

// Full (context-sensitive, length-changing) case mapping in the root locale:
// "ß" upper-cases to "SS", a final capital sigma lower-cases to "ς".
// Bad sequences come out as U+FFFD.
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);

// The two-letter general category of `cp`, as Unicode spells it ("Lu", "Cc",
// "Zs", "Cn" for unassigned ...).
std::string_view general_category(char32_t cp);
bool is_grapheme_extend(char32_t cp);

// Whether the quoted form writes `cp` as a \u{...} escape: control, format,
// private use, unassigned, line and paragraph separators, space separators
// other than U+0020, and Grapheme_Extend characters.
bool needs_escape_in_quoted(char32_t cp);

// The quoted form of a value shown in a message: double quotes around the
// text, `"` and `\` preceded by a backslash, \t \r \n \0 for tab, carriage
// return, line feed and NUL, and \u{hex} (lower case, no leading zeros) for
// the characters `needs_escape_in_quoted` names. Bad sequences show as
// U+FFFD.
std::string quoted(std::string_view s);
void append_quoted(std::string& out, std::string_view s);

// A name or path as one line of a line-based text answer prints it: control
// characters (C0, DEL, C1) and the line and paragraph separators written as
// \t \r \n \0 or \u{hex}, so a name cannot end its line and forge the next
// one. Every other byte is kept as it is, a backslash included, so an
// ordinary name reads unchanged.
std::string on_one_line(std::string_view s);

}  // namespace tarv_core::unicode
