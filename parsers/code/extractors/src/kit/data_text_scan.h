#pragma once
// The byte tests the data scans share: their white space (space, tab, line
// feed, form feed, carriage return; not vertical tab), identifier bytes,
// ASCII case-folded word lists, and the head of a literal that may hold a
// query (white space, "(", escape sequences and comments passed over).
#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "core/src/ascii.h"

namespace tarv_code_extractors::data_entities::scan {

inline bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
inline bool is_word(char c) { return tarv_core::ascii::is_alnum(c) || c == '_'; }

inline size_t skip_ws(std::string_view s, size_t p) {
  while (p < s.size() && is_ws(s[p])) ++p;
  return p;
}

inline bool one_of(std::string_view w, std::initializer_list<std::string_view> words) {
  for (std::string_view x : words)
    if (tarv_core::ascii::iequals(w, x)) return true;
  return false;
}

// The first place at or after a start where a fixed needle begins, kept from
// the last search: a search from `from` that found `at` (or nothing) answers
// every later start up to `at`, so many heads opening comments that close
// far away, or never, read the text once rather than once each. One memo
// serves one text cut at one end.
class NextMemo {
 public:
  explicit NextMemo(std::string_view needle) : needle_(needle) {}
  size_t find(std::string_view s, size_t p) {
    if (from_ != std::string_view::npos && from_ <= p && (at_ == std::string_view::npos || at_ >= p)) return at_;
    from_ = p;
    at_ = s.find(needle_, p);
    return at_;
  }

 private:
  std::string_view needle_;
  size_t from_ = std::string_view::npos;
  size_t at_ = std::string_view::npos;
};

// The memos of the line feeds and block comment closes one text's heads
// look for.
struct HeadMemo {
  NextMemo line_feed{"\n"};
  NextMemo close{"*/"};
};

// The first byte of [p, end) past white space, "(", the escapes \n \r \t,
// comments opened by `line_comment` ("--" for SQL, "//" for Cypher) up to
// the line feed, and block comments. A comment's end is looked for within
// [p, end) only; `memo`, when given, remembers the searches over one text
// and one `end`.
inline size_t literal_head(std::string_view s, size_t p, size_t end, std::string_view line_comment,
                           HeadMemo* memo = nullptr) {
  const std::string_view in = s.substr(0, end);
  while (p < end) {
    const char c = s[p];
    if (is_ws(c) || c == '(') {
      ++p;
    } else if (c == '\\' && p + 1 < end && (s[p + 1] == 'n' || s[p + 1] == 'r' || s[p + 1] == 't')) {
      p += 2;
    } else if (s.substr(p, end - p).starts_with(line_comment)) {
      const size_t lf = memo ? memo->line_feed.find(in, p) : in.find('\n', p);
      p = lf == std::string_view::npos ? end : lf;
    } else if (c == '/' && p + 1 < end && s[p + 1] == '*') {
      const size_t close = memo ? memo->close.find(in, p + 2) : in.find("*/", p + 2);
      p = close == std::string_view::npos ? end : close + 2;
    } else {
      break;
    }
  }
  return p;
}

}  // namespace tarv_code_extractors::data_entities::scan
