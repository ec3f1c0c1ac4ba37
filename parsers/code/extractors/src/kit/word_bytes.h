#pragma once
// The byte classes the GraphQL scanners and the client URL readers agree
// on: white space, the word bytes that bound a needle, and stepping over
// white space.
#include <cstddef>
#include <string_view>

namespace tarv_code_extractors::graphql {

// Tab, line feed, form feed, carriage return, space (not vertical tab).
constexpr bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
// ASCII letter, digit, "_" or "$": the needle boundary class.
constexpr bool is_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}
inline size_t skip_ws(std::string_view text, size_t i) {
  while (i < text.size() && is_ws(text[i])) ++i;
  return i;
}
// Whether the byte before `pos` is absent or not a word byte.
inline bool word_bounded(std::string_view text, size_t pos) { return pos == 0 || !is_word(text[pos - 1]); }

}  // namespace tarv_code_extractors::graphql
