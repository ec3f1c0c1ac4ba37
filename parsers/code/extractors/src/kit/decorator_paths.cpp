#include "parsers/code/extractors/src/kit/decorator_paths.h"

namespace tarv_code_extractors::ts_routes {

bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }

// One past the closing quote of the quoted string at `at` (a backslash
// skipping the next byte); nothing when it never closes.
std::optional<size_t> skip_string(std::string_view t, size_t at) {
  const char q = t[at];
  for (size_t i = at + 1; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
      continue;
    }
    if (t[i] == q) return i + 1;
  }
  return std::nullopt;
}

// The content of the quoted string (with escapes) at the start of `s`.
std::optional<std::string_view> leading_string(std::string_view s) {
  if (s.empty() || !is_quote(s[0])) return std::nullopt;
  auto end = skip_string(s, 0);
  if (!end) return std::nullopt;
  return s.substr(1, *end - 2);
}

std::optional<std::string> extract_decorator_string(std::string_view line) {
  size_t open = line.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  for (size_t i = open + 1; i < line.size(); ++i) {
    if (line[i] == ')') return std::nullopt;
    if (is_quote(line[i])) {
      auto s = leading_string(line.substr(i));
      if (!s) return std::nullopt;
      return std::string(*s);
    }
  }
  return std::nullopt;
}

std::string combine_nest_paths(std::string_view prefix, std::string_view path) {
  auto strip = [](std::string_view s) {
    while (s.starts_with('/')) s.remove_prefix(1);
    while (s.ends_with('/')) s.remove_suffix(1);
    return s;
  };
  prefix = strip(prefix);
  path = strip(path);
  std::string out = "/";
  out.append(prefix);
  if (!path.empty()) {
    if (!out.ends_with('/')) out.push_back('/');
    out.append(path);
  }
  return out;
}

}  // namespace tarv_code_extractors::ts_routes
