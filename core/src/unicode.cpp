#include "core/src/unicode.h"

#include <algorithm>
#include <bit>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include <fmt/format.h>

namespace tarv_core::unicode {

namespace {

enum class Status : uint8_t { Ok, Bad, Incomplete };

struct Step {
  char32_t cp;
  uint8_t len;
  Status status;
};

inline bool cont_in(uint8_t b, uint8_t lo, uint8_t hi) { return b >= lo && b <= hi; }

// Decodes at `i` by the well-formed byte table of UTF-8. On failure `len` is
// the maximal prefix of a well-formed sequence (at least one byte).
Step step(std::string_view s, size_t i) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const size_t n = s.size();
  const uint8_t b0 = p[i];
  if (b0 < 0x80) return {b0, 1, Status::Ok};

  uint8_t need;
  uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {kReplacement, 1, Status::Bad};
  }
  for (uint8_t k = 1; k <= need; ++k) {
    if (i + k >= n) return {kReplacement, k, Status::Incomplete};
    const uint8_t b = p[i + k];
    const bool fits = k == 1 ? cont_in(b, lo, hi) : cont_in(b, 0x80, 0xBF);
    if (!fits) return {kReplacement, k, Status::Bad};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, static_cast<uint8_t>(need + 1), Status::Ok};
}

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<uint8_t>(c) >= 0x80) return false;
  return true;
}

}  // namespace

Decoded decode(std::string_view s, size_t i) {
  Step st = step(s, i);
  return {st.cp, st.len, st.status == Status::Ok};
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string Utf8Error::describe() const {
  if (error_len == 0) return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
  return fmt::format("invalid utf-8 sequence of {} bytes from index {}", error_len, valid_up_to);
}

namespace {

// Where the first byte at or above 0x80 at or after `i` stands (the text's
// size when there is none). Text is nearly all ASCII, so whole eight-byte
// words are tested at once; a tail shorter than a word is tested as the last
// word of the text with the bytes before `i` masked off, and only a text
// shorter than a word goes byte by byte.
size_t ascii_run_end(const char* p, size_t n, size_t i) {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  // Long runs (code, comments) a block at a time; the block that holds a
  // high byte is then searched word by word.
#ifdef __SSE2__
  for (; n - i >= 64; i += 64) {
    const auto* b = reinterpret_cast<const __m128i*>(p + i);
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(b), _mm_loadu_si128(b + 1)),
                                     _mm_or_si128(_mm_loadu_si128(b + 2), _mm_loadu_si128(b + 3)));
    if (_mm_movemask_epi8(any) != 0) break;
  }
#endif
  for (; n - i >= 32; i += 32) {
    uint64_t w[4];
    std::memcpy(w, p + i, 32);
    if ((w[0] | w[1] | w[2] | w[3]) & kHigh) break;
  }
  for (; n - i >= 8; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (const uint64_t m = w & kHigh) return i + static_cast<size_t>(std::countr_zero(m)) / 8;
  }
  if (i == n) return n;
  if (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p + n - 8, 8);
    const uint64_t m = w & kHigh & (~uint64_t{0} << (8 * (i - (n - 8))));  // here n - 8 < i < n
    return m ? n - 8 + static_cast<size_t>(std::countr_zero(m)) / 8 : n;
  }
  for (; i < n; ++i)
    if (static_cast<uint8_t>(p[i]) >= 0x80) break;
  return i;
}

// The first fault of `s`, the bytes before `i` being ASCII.
std::optional<Utf8Error> first_fault(std::string_view s, size_t i) {
  const size_t n = s.size();
  while ((i = ascii_run_end(s.data(), n, i)) < n) {
    // Characters beyond ASCII come in runs: decode them one after the other
    // before going back to whole words.
    do {
      const Step st = step(s, i);
      if (st.status == Status::Bad) return Utf8Error{i, st.len};
      if (st.status == Status::Incomplete) return Utf8Error{i, 0};
      i += st.len;
    } while (i < n && static_cast<uint8_t>(s[i]) >= 0x80);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Utf8Error> validate_utf8(std::string_view s) { return first_fault(s, 0); }

bool is_valid_utf8(std::string_view s) {
  const size_t i = ascii_run_end(s.data(), s.size(), 0);
  return i == s.size() || !first_fault(s, i);
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    Step st = step(s, i);
    if (st.status == Status::Ok) {
      out.append(s.substr(i, st.len));
    } else {
      append_utf8(out, kReplacement);
    }
    i += st.len;
  }
  return out;
}

size_t char_count(std::string_view s) {
  size_t count = 0;
  size_t i = 0;
  while (i < s.size()) {
    i += static_cast<uint8_t>(s[i]) < 0x80 ? 1 : step(s, i).len;
    ++count;
  }
  return count;
}

bool is_char_boundary(std::string_view s, size_t i) {
  if (i == 0 || i >= s.size()) return true;
  return (static_cast<uint8_t>(s[i]) & 0xC0) != 0x80;
}

size_t floor_char_boundary(std::string_view s, size_t i) {
  if (i >= s.size()) return s.size();
  // No character is longer than four bytes; broken text stops after three.
  for (int k = 0; k < 3 && !is_char_boundary(s, i); ++k) --i;
  return i;
}

size_t ceil_char_boundary(std::string_view s, size_t i) {
  if (i >= s.size()) return s.size();
  for (int k = 0; k < 3 && !is_char_boundary(s, i); ++k) ++i;
  return i;
}

std::string_view slice(std::string_view s, size_t begin, size_t end) {
  end = floor_char_boundary(s, std::min(end, s.size()));
  begin = ceil_char_boundary(s, std::min(begin, end));
  if (begin > end) begin = end;
  return s.substr(begin, end - begin);
}

std::string_view truncate_bytes(std::string_view s, size_t max_bytes) {
  if (max_bytes >= s.size()) return s;
  return s.substr(0, floor_char_boundary(s, max_bytes));
}

std::string_view prefix_chars(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k)
    i += static_cast<uint8_t>(s[i]) < 0x80 ? 1 : step(s, i).len;
  return s.substr(0, i);
}

bool is_white_space(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE);
}

std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    Step st = step(s, i);
    if (st.status != Status::Ok || !is_white_space(st.cp)) break;
    i += st.len;
  }
  return s.substr(i);
}

std::string_view drop_bom(std::string_view s) {
  if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  return s;
}

std::string_view trim_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    size_t start = floor_char_boundary(s, end - 1);
    Step st = step(s, start);
    // A character that does not end exactly at `end` belongs to broken text.
    if (st.status != Status::Ok || start + st.len != end || !is_white_space(st.cp)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool is_blank(std::string_view s) { return trim_start(s).empty(); }

bool contains_white_space(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    Step st = step(s, i);
    if (st.status == Status::Ok && is_white_space(st.cp)) return true;
    i += st.len;
  }
  return false;
}

namespace {

enum class Case { Lower, Upper };

std::string map_case(std::string_view s, Case which) {
  if (is_ascii(s)) {
    std::string out(s);
    for (char& c : out) {
      if (which == Case::Lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (which == Case::Upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  std::string valid = is_valid_utf8(s) ? std::string(s) : to_valid_utf8(s);
  std::string out;
  out.reserve(valid.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode err = U_ZERO_ERROR;
  icu::StringPiece piece(valid.data(), static_cast<int32_t>(valid.size()));
  if (which == Case::Lower) {
    icu::CaseMap::utf8ToLower("", 0, piece, sink, nullptr, err);
  } else {
    icu::CaseMap::utf8ToUpper("", 0, piece, sink, nullptr, err);
  }
  if (U_FAILURE(err)) return valid;  // only on exhausted memory; keep the text
  return out;
}

}  // namespace

std::string to_lower(std::string_view s) { return map_case(s, Case::Lower); }
std::string to_upper(std::string_view s) { return map_case(s, Case::Upper); }

std::string_view general_category(char32_t cp) {
  // Indexed by ICU's UCharCategory.
  static constexpr std::string_view kNames[] = {
      "Cn", "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Me", "Mc", "Nd", "Nl", "No", "Zs", "Zl", "Zp",
      "Cc", "Cf", "Co", "Cs", "Pd", "Ps", "Pe", "Pc", "Po", "Sm", "Sc", "Sk", "So", "Pi", "Pf",
  };
  int8_t t = u_charType(static_cast<UChar32>(cp));
  if (t < 0 || static_cast<size_t>(t) >= std::size(kNames)) return "Cn";
  return kNames[t];
}

bool is_grapheme_extend(char32_t cp) {
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND);
}

bool needs_escape_in_quoted(char32_t cp) {
  if (cp < 0x80) return cp < 0x20 || cp == 0x7F;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
    case U_SURROGATE:
      return true;
    default:
      return is_grapheme_extend(cp);
  }
}

void append_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    Step st = step(s, i);
    const char32_t cp = st.cp;  // U+FFFD for a bad sequence, shown as it is
    i += st.len;
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (needs_escape_in_quoted(cp)) {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<uint32_t>(cp));
    } else {
      append_utf8(out, cp);
    }
  }
  out.push_back('"');
}

std::string on_one_line(std::string_view s) {
  auto breaks = [](char32_t cp) {
    return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
  };
  // Every such character starts with one of these bytes.
  auto suspect = [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F || b == 0xC2 || b == 0xE2;
  };
  if (std::none_of(s.begin(), s.end(), suspect)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    Step st = step(s, i);
    if (!breaks(st.cp)) {
      out.append(s.substr(i, st.len));  // bytes as they are, a bad sequence too
    } else if (st.cp == '\t') {
      out += "\\t";
    } else if (st.cp == '\r') {
      out += "\\r";
    } else if (st.cp == '\n') {
      out += "\\n";
    } else if (st.cp == 0) {
      out += "\\0";
    } else {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<uint32_t>(st.cp));
    }
    i += st.len;
  }
  return out;
}

std::string quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  append_quoted(out, s);
  return out;
}

}  // namespace tarv_core::unicode
