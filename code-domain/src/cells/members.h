#pragma once
// The top-level members of a JSON object payload, read in place. Most cell
// readers want one or two members of a small flat object, often once per
// node; scanning the text for them allocates nothing, where a parsed tree
// would allocate every member. Records read whole go through
// `tarv_core::json::parse` instead.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarv_code_domain::cells {

// One member's value as it stands in the text.
struct RawValue {
  enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  // The value's bytes; for a string the body between the quotes, escapes
  // left in.
  std::string_view text;

  bool is_string() const { return kind == Kind::String; }
  // A string body without escapes, as is; none for an escaped one or a non-string.
  std::optional<std::string_view> plain() const;
  // A string body with its escapes decoded; none for a non-string or a bad escape.
  std::optional<std::string> string() const;
  std::optional<bool> boolean() const;
  // A non-negative integer literal (no sign, fraction or exponent).
  std::optional<uint64_t> u64() const;
  // An integer literal within i64.
  std::optional<int64_t> i64() const;
};

// The value of the first top-level member named `key` (blanks anywhere JSON
// allows them), as long as the object is well formed up to that member;
// none for a text that is not an object or has no such member.
std::optional<RawValue> member(std::string_view object, std::string_view key);

// Calls `fn(key, value)` for each top-level member in order until it returns
// false; false when the text is not a well-formed object. Keys are given as
// their raw string bodies.
template <typename Fn>
bool for_each_member(std::string_view object, Fn&& fn);

// The string elements of a raw array value in order; false when an element
// is not a string or the array is malformed.
template <typename Fn>
bool for_each_string(std::string_view array, Fn&& fn);

namespace detail {
// Past the blanks at `i`.
size_t skip_blank(std::string_view s, size_t i);
// Reads the value at `i` (after blanks) into `out` and returns the offset
// just past it; npos when malformed.
size_t value_at(std::string_view s, size_t i, RawValue& out);
// Reads the string whose opening quote is at `i`; returns the offset past its
// closing quote (npos when unclosed) and its body in `body`.
size_t string_at(std::string_view s, size_t i, std::string_view& body);
}  // namespace detail

template <typename Fn>
bool for_each_member(std::string_view s, Fn&& fn) {
  size_t i = detail::skip_blank(s, 0);
  if (i >= s.size() || s[i] != '{') return false;
  i = detail::skip_blank(s, i + 1);
  if (i < s.size() && s[i] == '}') return true;
  while (i < s.size()) {
    std::string_view key;
    if (s[i] != '"') return false;
    i = detail::string_at(s, i, key);
    if (i == std::string_view::npos) return false;
    i = detail::skip_blank(s, i);
    if (i >= s.size() || s[i] != ':') return false;
    RawValue v;
    i = detail::value_at(s, i + 1, v);
    if (i == std::string_view::npos) return false;
    if (!fn(key, v)) return true;
    i = detail::skip_blank(s, i);
    if (i >= s.size()) return false;
    if (s[i] == '}') return true;
    if (s[i] != ',') return false;
    i = detail::skip_blank(s, i + 1);
  }
  return false;
}

template <typename Fn>
bool for_each_string(std::string_view s, Fn&& fn) {
  size_t i = detail::skip_blank(s, 0);
  if (i >= s.size() || s[i] != '[') return false;
  i = detail::skip_blank(s, i + 1);
  if (i < s.size() && s[i] == ']') return true;
  while (i < s.size()) {
    RawValue v;
    i = detail::value_at(s, i, v);
    if (i == std::string_view::npos || !v.is_string()) return false;
    fn(v);
    i = detail::skip_blank(s, i);
    if (i >= s.size()) return false;
    if (s[i] == ']') return true;
    if (s[i] != ',') return false;
    ++i;
  }
  return false;
}

}  // namespace tarv_code_domain::cells
