#include "parsers/code/extractors/src/graphql/scan.h"

#include <algorithm>

#include <unicode/uchar.h>

#include "core/src/unicode.h"

namespace tarv_code_extractors::graphql {

namespace uni = tarv_core::unicode;

namespace {

bool alnum_or_underscore(char32_t cp) { return cp == '_' || is_alphabetic(cp) || is_numeric(cp); }

std::optional<std::string> valid(std::string s) {
  if (!uni::is_valid_utf8(s)) return std::nullopt;
  return s;
}

}  // namespace

bool is_alphabetic(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  const int8_t t = u_charType(static_cast<UChar32>(cp));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_ident(std::string_view s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size();) {
    const uni::Decoded d = uni::decode(s, i);
    if (!d.ok) return false;
    const bool fits = i == 0 ? (d.cp == '_' || is_alphabetic(d.cp)) : alnum_or_underscore(d.cp);
    if (!fits) return false;
    i += d.len;
  }
  return true;
}

std::string_view sdl_field_name(std::string_view line) {
  size_t i = 0;
  while (i < line.size()) {
    const uni::Decoded d = uni::decode(line, i);
    if (!d.ok || !alnum_or_underscore(d.cp)) break;
    i += d.len;
  }
  return line.substr(0, i);
}

std::optional<std::pair<std::string, size_t>> escaped_string(std::string_view text, size_t limit, size_t start) {
  limit = std::min(limit, text.size());
  std::string value;
  for (size_t i = start; i < limit;) {
    const char c = text[i];
    if (c == '"') {
      auto v = valid(std::move(value));
      if (!v) return std::nullopt;
      return std::pair{std::move(*v), i + 1};
    }
    if (c == '\n') return std::nullopt;
    if (c != '\\') {
      value.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= limit) return std::nullopt;
    const char e = text[i + 1];
    switch (e) {
      case '"': case '\'': case '\\': value.push_back(e); break;
      case 'n': value.push_back('\n'); break;
      case 'r': value.push_back('\r'); break;
      case 't': value.push_back('\t'); break;
      default: value.push_back('\\'), value.push_back(e); break;
    }
    i += 2;
  }
  return std::nullopt;
}

std::optional<std::pair<std::optional<std::string>, size_t>> cs_literal(std::string_view text, size_t limit,
                                                                       size_t start) {
  limit = std::min(limit, text.size());
  bool interpolated = false, verbatim = false;
  size_t p = start;
  for (; p < limit && (text[p] == '$' || text[p] == '@'); ++p) (text[p] == '$' ? interpolated : verbatim) = true;
  if (p >= limit || text[p] != '"') return std::nullopt;
  size_t n = 0;
  while (p + n < limit && text[p + n] == '"') ++n;

  std::optional<std::string> value;
  size_t end = 0;
  if (!verbatim && n >= 3) {
    const std::string_view delim = text.substr(p, n);
    const size_t content = p + n;
    const size_t close = text.substr(0, limit).find(delim, content);
    if (close == std::string_view::npos) return std::nullopt;
    value = valid(std::string(text.substr(content, close - content)));
    if (!value) return std::nullopt;
    end = close + n;
  } else if (verbatim) {
    std::string s;
    size_t i = p + 1;
    for (;; ++i) {
      if (i >= limit) return std::nullopt;
      if (text[i] != '"') {
        s.push_back(text[i]);
        continue;
      }
      if (i + 1 < limit && text[i + 1] == '"') {
        s.push_back('"');
        ++i;
        continue;
      }
      break;
    }
    value = valid(std::move(s));
    if (!value) return std::nullopt;
    end = i + 1;
  } else {
    auto s = escaped_string(text, limit, p + 1);
    if (!s) return std::nullopt;
    value = std::move(s->first);
    end = s->second;
  }
  if (interpolated) value.reset();
  return std::pair{std::move(value), end};
}

std::optional<size_t> find_close(std::string_view text, size_t limit, size_t start) {
  limit = std::min(limit, text.size());
  for (size_t i = start; i < limit; ++i) {
    if (text[i] == '\\') {
      ++i;
      continue;
    }
    if (text[i] == '*' && i + 1 < limit && text[i + 1] == '/') return i;
  }
  return std::nullopt;
}

std::optional<size_t> cs_skip_opaque(std::string_view text, size_t limit, size_t pos) {
  limit = std::min(limit, text.size());
  if (pos >= limit) return std::nullopt;
  const char c = text[pos];
  if (c == '"' || c == '$' || c == '@') {
    if (auto lit = cs_literal(text, limit, pos)) return lit->second;
    if (c == '"') return limit;
    return std::nullopt;
  }
  if (c == '\'') {
    for (size_t i = pos + 1; i < limit;) {
      if (text[i] == '\\') {
        i += 2;
      } else if (text[i] == '\n') {
        return limit;
      } else if (text[i] == '\'') {
        return i + 1;
      } else {
        ++i;
      }
    }
    return limit;
  }
  if (c == '/') {
    if (pos + 1 >= limit) return std::nullopt;
    if (text[pos + 1] == '/') {
      const size_t nl = text.substr(0, limit).find('\n', pos);
      return nl == std::string_view::npos ? limit : nl;
    }
    if (text[pos + 1] == '*') {
      auto close = find_close(text, limit, pos + 2);
      return close ? *close + 2 : limit;
    }
  }
  return std::nullopt;
}

std::optional<Range> literal_body(std::string_view text, size_t limit, size_t pos) {
  limit = std::min(limit, text.size());
  if (pos >= limit) return std::nullopt;
  const char q = text[pos];
  if (q == '"' || q == '\'') {
    if (pos + 2 < limit && text[pos + 1] == q && text[pos + 2] == q) {
      const size_t start = pos + 3;
      for (size_t i = start; i < limit;) {
        if (text[i] == '\\') {
          i += 2;
          continue;
        }
        if (i + 3 <= limit && text[i] == q && text[i + 1] == q && text[i + 2] == q) return Range{start, i};
        ++i;
      }
      return std::nullopt;
    }
    for (size_t i = pos + 1; i < limit;) {
      if (text[i] == '\\') {
        i += 2;
      } else if (text[i] == '\n') {
        return std::nullopt;
      } else if (text[i] == q) {
        return Range{pos + 1, i};
      } else {
        ++i;
      }
    }
    return std::nullopt;
  }
  if (q == '`') {
    for (size_t i = pos + 1; i < limit;) {
      if (text[i] == '\\') {
        i += 2;
      } else if (text[i] == '`') {
        return Range{pos + 1, i};
      } else {
        ++i;
      }
    }
  }
  return std::nullopt;
}

size_t skip_block_comment(std::string_view text, size_t limit, size_t pos) {
  limit = std::min(limit, text.size());
  const std::string_view t = text.substr(0, limit);
  size_t p = std::min(skip_ws(t, pos), limit);
  if (p + 1 < limit && t[p] == '/' && t[p + 1] == '*') {
    const size_t close = t.find("*/", p + 2);
    if (close == std::string_view::npos) return p;
    return skip_ws(t, close + 2);
  }
  return p;
}

std::optional<size_t> binding_value(std::string_view text, size_t limit, size_t pos) {
  limit = std::min(limit, text.size());
  const std::string_view t = text.substr(0, limit);
  const size_t p = skip_ws(t, pos);
  if (p >= limit) return std::nullopt;
  // "=" that is not "==" nor "=>" starts the value, after a marker comment.
  auto after_assign = [&](size_t eq) -> std::optional<size_t> {
    if (eq + 1 < limit && (t[eq + 1] == '=' || t[eq + 1] == '>')) return std::nullopt;
    return skip_block_comment(t, limit, eq + 1);
  };
  if (t[p] == '=') return after_assign(p);
  if (t[p] != ':') return std::nullopt;
  if (p + 1 < limit && t[p + 1] == ':') return std::nullopt;
  const size_t v = skip_block_comment(t, limit, p + 1);
  if (literal_body(t, limit, v)) return v;
  // A type annotation, then "=".
  static constexpr std::string_view kTypeBytes = "\t $&,.<>?[]_|";
  for (size_t i = v; i < limit; ++i) {
    const char c = t[i];
    if (c == '=') return after_assign(i);
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && kTypeBytes.find(c) == std::string_view::npos) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace tarv_code_extractors::graphql
