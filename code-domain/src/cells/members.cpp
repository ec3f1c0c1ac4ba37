#include "code-domain/src/cells/members.h"

#include <charconv>

#include "core/src/ascii.h"
#include "core/src/unicode.h"

namespace tarv_code_domain::cells {

namespace {

constexpr size_t npos = std::string_view::npos;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Past a container whose opening bracket is at `i`: brackets are counted,
// strings skipped whole, so nothing recurses however deep the value nests.
size_t container_end(std::string_view s, size_t i) {
  size_t depth = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      std::string_view body;
      i = detail::string_at(s, i, body);
      if (i == npos) return npos;
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
    ++i;
  }
  return npos;
}

bool is_scalar_byte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '+' || c == '.' || c == 'E';
}

}  // namespace

namespace detail {

size_t skip_blank(std::string_view s, size_t i) {
  while (i < s.size() && is_blank(s[i])) ++i;
  return i;
}

size_t string_at(std::string_view s, size_t i, std::string_view& body) {
  const size_t start = i + 1;
  for (size_t k = start; k < s.size(); ++k) {
    if (s[k] == '\\') {
      ++k;
      continue;
    }
    if (s[k] == '"') {
      body = s.substr(start, k - start);
      return k + 1;
    }
  }
  return npos;
}

size_t value_at(std::string_view s, size_t i, RawValue& out) {
  i = skip_blank(s, i);
  if (i >= s.size()) return npos;
  const char c = s[i];
  if (c == '"') {
    out.kind = RawValue::Kind::String;
    return string_at(s, i, out.text);
  }
  if (c == '{' || c == '[') {
    size_t end = container_end(s, i);
    if (end == npos) return npos;
    out.kind = c == '{' ? RawValue::Kind::Object : RawValue::Kind::Array;
    out.text = s.substr(i, end - i);
    return end;
  }
  size_t end = i;
  while (end < s.size() && is_scalar_byte(s[end])) ++end;
  out.text = s.substr(i, end - i);
  if (out.text == "null") out.kind = RawValue::Kind::Null;
  else if (out.text == "true" || out.text == "false") out.kind = RawValue::Kind::Bool;
  else if (c == '-' || (c >= '0' && c <= '9')) out.kind = RawValue::Kind::Number;
  else return npos;
  return end;
}

}  // namespace detail

std::optional<std::string_view> RawValue::plain() const {
  if (!is_string() || text.find('\\') != npos) return std::nullopt;
  return text;
}

std::optional<std::string> RawValue::string() const {
  if (!is_string()) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char c = text[i++];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (i >= text.size()) return std::nullopt;
    const char e = text[i++];
    switch (e) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        if (text.size() - i < 4) return std::nullopt;
        uint32_t cp = 0;
        for (size_t k = 0; k < 4; ++k) {
          const int d = tarv_core::ascii::hex_digit(text[i + k]);
          if (d < 0) return std::nullopt;
          cp = cp * 16 + static_cast<uint32_t>(d);
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) return std::nullopt;
        i += 4;
        tarv_core::unicode::append_utf8(out, static_cast<char32_t>(cp));
        break;
      }
      default: out.push_back(e);
    }
  }
  return out;
}

std::optional<bool> RawValue::boolean() const {
  if (kind != Kind::Bool) return std::nullopt;
  return text == "true";
}

std::optional<uint64_t> RawValue::u64() const {
  if (kind != Kind::Number) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<int64_t> RawValue::i64() const {
  if (kind != Kind::Number) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<RawValue> member(std::string_view object, std::string_view key) {
  std::optional<RawValue> found;
  for_each_member(object, [&](std::string_view k, const RawValue& v) {
    if (k != key) return true;
    found = v;
    return false;
  });
  return found;
}

}  // namespace tarv_code_domain::cells
