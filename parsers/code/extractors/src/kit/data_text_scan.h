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

// The first byte of [p, end) past white space, "(", the escapes \n \r \t,
// comments opened by `line_comment` ("--" for SQL, "//" for Cypher) up to
// the line feed, and block comments.
inline size_t literal_head(std::string_view s, size_t p, size_t end, std::string_view line_comment) {
  while (p < end) {
    const char c = s[p];
    if (is_ws(c) || c == '(') {
      ++p;
    } else if (c == '\\' && p + 1 < end && (s[p + 1] == 'n' || s[p + 1] == 'r' || s[p + 1] == 't')) {
      p += 2;
    } else if (s.substr(p, end - p).starts_with(line_comment)) {
      const size_t lf = s.find('\n', p);
      p = lf == std::string_view::npos || lf > end ? end : lf;
    } else if (c == '/' && p + 1 < end && s[p + 1] == '*') {
      const size_t close = s.find("*/", p + 2);
      p = close == std::string_view::npos || close + 2 > end ? end : close + 2;
    } else {
      break;
    }
  }
  return p;
}

}  // namespace tarv_code_extractors::data_entities::scan
