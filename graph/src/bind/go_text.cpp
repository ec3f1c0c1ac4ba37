#include "graph/src/bind/go_text.h"

#include <unicode/uchar.h>

#include "core/src/unicode.h"

namespace tarv_graph::build::go_text {

bool is_alpha(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  return u_isUAlphabetic(static_cast<UChar32>(cp));
}

bool is_numeric(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  auto t = u_charType(static_cast<UChar32>(cp));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_upper(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
  return u_isUUppercase(static_cast<UChar32>(cp));
}

char32_t first_char(std::string_view s, size_t at, size_t* len) {
  auto d = tarv_core::unicode::decode(s, at);
  *len = d.len;
  return d.cp;
}

}  // namespace tarv_graph::build::go_text
