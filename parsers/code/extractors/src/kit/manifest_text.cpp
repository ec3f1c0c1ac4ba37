#include "parsers/code/extractors/src/kit/manifest_text.h"

#include <string>

#include "core/src/unicode.h"

namespace tarv_code_extractors::cli {

namespace {

bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

bool is_quote(char c) { return c == '"' || c == '\''; }

}  // namespace


std::string_view trim_quotes(std::string_view text) {
  while (!text.empty() && is_quote(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_quote(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::pair<std::string_view, std::string_view>> toml_key_value(std::string_view line) {
  std::string_view key, rest;
  if (!line.empty() && is_quote(line[0])) {
    if (line.size() == 1) return std::nullopt;
    const char q = line[0];
    size_t i = 1;
    std::optional<size_t> close;
    while (i < line.size() && i < 4098) {
      if (line[i] == '\\') {
        i += 2;
        continue;
      }
      if (line[i] == q) {
        close = i;
        break;
      }
      ++i;
    }
    if (!close) return std::nullopt;
    key = line.substr(1, *close - 1);
    rest = line.substr(*close + 1);
  } else {
    size_t i = 0;
    while (i < line.size() && is_key_char(line[i])) ++i;
    key = line.substr(0, i);
    rest = line.substr(i);
  }
  rest = tarv_core::unicode::trim_start(rest);
  if (rest.empty() || rest[0] != '=') return std::nullopt;
  std::string_view value = tarv_core::unicode::trim_start(rest.substr(1));
  if (key.empty() || value.empty() || value[0] == '=') return std::nullopt;
  return std::pair(key, value);
}

std::optional<std::string> toml_table_header(std::string_view line) {
  if (line.starts_with("[[") || line.empty() || line[0] != '[') return std::nullopt;
  size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view inner = line.substr(1, close - 1);
  std::string out;
  size_t i = 0;
  for (;;) {
    size_t dot = inner.find('.', i);
    std::string_view piece = inner.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i);
    if (i != 0) out.push_back('.');
    out += trim_quotes(tarv_core::unicode::trim(piece));
    if (dot == std::string_view::npos) break;
    i = dot + 1;
  }
  return out;
}

}  // namespace tarv_code_extractors::cli
