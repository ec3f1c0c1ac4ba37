#include "code-domain/src/config_text.h"

#include <unicode/uchar.h>

#include <fmt/format.h>

namespace tarv_code_domain::tarv_config::text {

namespace {

struct Decoded {
  char32_t cp;
  size_t len;
  bool ok;
};

// One character at byte `i`; a bad sequence is one byte, not ok.
Decoded decode(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {c, 1, true};
  size_t len;
  char32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return {0xFFFD, 1, false};
  }
  if (i + len > s.size()) return {0xFFFD, 1, false};
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return {0xFFFD, 1, false};
    cp = (cp << 6) | (cc & 0x3F);
  }
  if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return {0xFFFD, 1, false};
  return {cp, len, true};
}

// Byte length of the White_Space character that ends `s` at `end`, or 0.
size_t white_space_before(std::string_view s, size_t end) {
  size_t start = end;
  for (size_t k = 0; k < 4 && start > 0; ++k) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  Decoded d = decode(s, start);
  return d.ok && start + d.len == end && is_white_space(d.cp) ? d.len : 0;
}

bool needs_escape(char32_t cp) {
  if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      return cp != U' ';
    default:
      return false;
  }
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view s) {
  s = trim_start(s);
  size_t b = 0;
  size_t e = s.size();
  while (e > b) {
    size_t len = white_space_before(s, e);
    if (len == 0) break;
    e -= len;
  }
  return s.substr(b, e - b);
}

std::string_view trim_start(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    Decoded d = decode(s, b);
    if (!d.ok || !is_white_space(d.cp)) break;
    b += d.len;
  }
  return s.substr(b);
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    Decoded d = decode(s, i);
    if (!d.ok) return false;
    i += d.len;
  }
  return true;
}

bool contains_white_space(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    Decoded d = decode(s, i);
    if (d.ok && is_white_space(d.cp)) return true;
    i += d.len;
  }
  return false;
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) i += decode(s, i).len;
  return n;
}

bool has_control(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    Decoded d = decode(s, i);
    if (d.ok && (d.cp < 0x20 || (d.cp >= 0x7F && d.cp <= 0x9F))) return true;
    i += d.len;
  }
  return false;
}

std::string quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    Decoded d = decode(s, i);
    if (!d.ok) {
      // Not text: show the byte rather than lose it.
      out += fmt::format("\\x{{{:x}}}", static_cast<unsigned char>(s[i]));
      i += 1;
      continue;
    }
    switch (d.cp) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (needs_escape(d.cp)) out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(d.cp));
        else out.append(s.substr(i, d.len));
    }
    i += d.len;
  }
  out += '"';
  return out;
}

}  // namespace tarv_code_domain::tarv_config::text
