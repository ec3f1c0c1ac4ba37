#pragma once
// The text-scanning helpers the CLI readers share: one quoted literal, the
// bracket that closes an opening one, whole-word positions outside comments
// and strings, dotted names, call arguments, positional and keyword string
// arguments, the variable a call is assigned to, and the call qualifier of a
// dotted path. Pure functions over byte offsets; a search that finds nothing
// gives the empty result.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code-domain/src/file_parse.h"
#include "parsers/code/extractors/src/kit/code_map.h"

namespace tarv_code_extractors::cli {

using Ranges = std::span<const CodeMap::Range>;
// (inner start, offset of the closing bracket)
using Inner = std::pair<size_t, size_t>;

// ASCII blank: tab, line feed, form feed, carriage return, space.
constexpr bool is_blank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
constexpr bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
constexpr bool is_ident_byte(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }

size_t skip_blanks(std::string_view text, size_t i);
// Blanks, line comments and block comments (not nested) from `i`; a comment
// left open ends the skip at the text's end.
size_t skip_trivia(std::string_view text, size_t i);
// The identifier at `i` (possibly empty).
std::string_view ident_at(std::string_view text, size_t i);
// Whether `offset` lies inside one of the ranges.
bool in_ranges(Ranges ranges, size_t offset);
// The range holding `offset`, if any.
const CodeMap::Range* range_holding(Ranges ranges, size_t offset);

// A literal opened by `"` or `'` at the start of `s` and closed by the next
// same quote (no escapes), 1 to 64 bytes.
std::optional<std::string> extract_quoted(std::string_view s);

// The closer of the bracket at `pos`, lexing strings, character literals,
// comments and raw strings of C-family text, within `window` bytes.
std::optional<Inner> balanced(std::string_view text, size_t pos, size_t window);
// The same for text whose comments and strings a code map already knows.
std::optional<Inner> balanced_code(std::string_view text, Ranges ranges, size_t pos, size_t window);

// Visits every position of `text` outside double-quoted strings and `//` or
// `/* */` comments, in order: `at(i)` returns the position the walk goes on
// from (above `i`). A string or block comment left open ends the walk.
template <typename At>
void each_code_position(std::string_view text, At at) {
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      if (j >= text.size()) return;
      i = j + 1;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      if (i + 3 >= text.size()) return;
      const size_t close = text.find("*/", i + 2);
      if (close == std::string_view::npos) return;
      i = close + 2;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      const size_t nl = text.find('\n', i);
      if (nl == std::string_view::npos) return;
      i = nl;
    } else {
      i = at(i);
    }
  }
}

// Whole-word positions of `word` outside strings and comments.
std::vector<size_t> word_positions(std::string_view text, std::string_view word);
// Whole-word positions of `word` in [from, to) outside the ranges.
std::vector<size_t> code_words(std::string_view text, Ranges ranges, size_t from, size_t to, std::string_view word);

// (end, last segment) of the dotted identifier path at `p`.
std::pair<size_t, std::string_view> read_dotted(std::string_view text, size_t p);
// The inner range of the parenthesised list after blanks at `p`.
std::optional<Inner> call_args(std::string_view text, Ranges ranges, size_t p);
// The first argument in [start, end) when it is a quoted literal.
std::optional<std::string> first_positional_str(std::string_view text, size_t start, size_t end);
// The literal given to `key` with `sep` ("=" or ":") in [start, end).
std::optional<std::string> kwarg_str(std::string_view text, Ranges ranges, size_t start, size_t end,
                                     std::string_view key, char sep);
// The plain name assigned the expression that starts at `p`.
std::optional<std::string_view> assigned_variable(std::string_view text, size_t p);
// The double-quoted value of `key = "..."` in attribute or annotation
// arguments.
std::optional<std::string> attr_kv(std::string_view args, std::string_view key);
// `Bare` for one segment, `Attribute` of the last two for more.
std::optional<tarv_code_domain::CallQualifier> callable_qualifier(std::span<const std::string_view> segments);

}  // namespace tarv_code_extractors::cli
