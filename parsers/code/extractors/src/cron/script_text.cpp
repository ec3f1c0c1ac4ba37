// Readers of Ruby, Elixir and PHP text: literals, comments, pairs, brace and
// bracket literals, constant paths.
#include <algorithm>

#include "core/src/unicode.h"
#include "parsers/code/extractors/src/cron/text.h"
#include "parsers/code/extractors/src/cron/text_util.h"

namespace tarv_code_extractors::cron {

namespace uni = tarv_core::unicode;

namespace {

bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }

}  // namespace

std::optional<std::string_view> string_literal(std::string_view text) {
  if (text.size() < 2 || !is_quote(text[0])) return std::nullopt;
  const size_t close = find_closing_quote(text, 1, text[0]);
  if (close != text.size() - 1) return std::nullopt;
  return text.substr(1, text.size() - 2);
}

std::string blank_comments(std::string_view text, bool c_style) {
  std::string out(text);
  auto blank = [&](size_t from, size_t to) {
    for (size_t k = from; k < to; ++k)
      if (out[k] != '\n') out[k] = ' ';
  };
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      if (i + 2 < n && text[i + 1] == c && text[i + 2] == c) {
        const std::string triple(3, c);
        const size_t close = i + 6 <= n ? text.find(triple, i + 3) : std::string_view::npos;
        if (close == std::string_view::npos) break;
        i = close + 3;
      } else {
        const size_t close = find_closing_quote(text, i + 1, c);
        if (close == std::string_view::npos) break;
        i = close + 1;
      }
    } else if (c == '#') {
      if (c_style && i + 1 < n && text[i + 1] == '[') {
        ++i;
        continue;
      }
      const size_t end = std::min(text.find('\n', i), n);
      blank(i, end);
      i = end;
    } else if (c_style && c == '/' && i + 1 < n && text[i + 1] == '*') {
      const size_t close = i + 2 < n ? text.find("*/", i + 2) : std::string_view::npos;
      const size_t end = close == std::string_view::npos ? n : close + 2;
      blank(i, end);
      i = end;
    } else if (c_style && c == '/' && i + 1 < n && text[i + 1] == '/') {
      const size_t end = std::min(text.find('\n', i), n);
      blank(i, end);
      i = end;
    } else {
      ++i;
    }
  }
  if (!uni::is_valid_utf8(out)) return std::string(text);
  return out;
}

std::optional<std::vector<std::string_view>> split_top_level(std::string_view text) {
  std::vector<std::string_view> out;
  size_t depth = 0, part = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (is_quote(c)) {
      const size_t close = find_closing_quote(text, i + 1, c);
      if (close == std::string_view::npos) return std::nullopt;
      i = close;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth == 0) return std::nullopt;
      --depth;
    } else if (c == ',' && depth == 0) {
      out.push_back(uni::trim(text.substr(part, i - part)));
      part = i + 1;
    }
  }
  if (depth != 0) return std::nullopt;
  std::string_view last = uni::trim(text.substr(std::min(part, text.size())));
  if (!last.empty()) out.push_back(last);
  return out;
}

std::optional<std::pair<std::string_view, std::string_view>> ruby_pair(std::string_view text) {
  const std::string_view t = uni::trim(text);
  if (t.empty()) return std::nullopt;
  std::string_view key, value;
  if (t[0] == '"' || t[0] == '\'') {
    const size_t close = find_closing_quote(t, 1, t[0]);
    if (close == std::string_view::npos) return std::nullopt;
    key = t.substr(1, close - 1);
    const std::string_view rest = uni::trim_start(t.substr(close + 1));
    if (rest.starts_with("=>"))
      value = rest.substr(2);
    else if (rest.starts_with(":"))
      value = rest.substr(1);
    else
      return std::nullopt;
  } else if (t[0] == ':') {
    key = ident_run(t, 1);
    if (key.empty() || is_digit(key[0])) return std::nullopt;
    const std::string_view rest = uni::trim_start(t.substr(1 + key.size()));
    if (!rest.starts_with("=>")) return std::nullopt;
    value = rest.substr(2);
  } else {
    key = ident_run(t, 0);
    if (key.empty() || is_digit(key[0])) return std::nullopt;
    const size_t colon = key.size();
    if (colon >= t.size() || t[colon] != ':') return std::nullopt;
    if (colon + 1 < t.size() && t[colon + 1] == ':') return std::nullopt;
    value = t.substr(colon + 1);
  }
  return std::pair{key, uni::trim(value)};
}

std::optional<std::vector<std::string_view>> ruby_hash_items(std::string_view text) {
  const std::string_view t = uni::trim(text);
  if (t.empty() || t[0] != '{') return std::nullopt;
  auto r = bracket_items(t, 1, '}');
  if (!r || r->end != t.size()) return std::nullopt;
  return std::move(r->items);
}

std::optional<std::vector<std::string_view>> ruby_or_php_list(std::string_view text) {
  const std::string_view t = uni::trim(text);
  if (t.empty() || t[0] != '[') return std::nullopt;
  auto r = bracket_items(t, 1, ']');
  if (!r || r->end != t.size()) return std::nullopt;
  return std::move(r->items);
}

std::optional<std::vector<std::string_view>> ruby_const_path(std::string_view text) {
  std::string_view t = uni::trim(text);
  while (t.starts_with("::")) t.remove_prefix(2);
  std::vector<std::string_view> out;
  while (true) {
    const size_t sep = t.find("::");
    const std::string_view seg = t.substr(0, sep);
    if (seg.empty() || !(seg[0] >= 'A' && seg[0] <= 'Z') || !std::all_of(seg.begin(), seg.end(), is_ident_byte))
      return std::nullopt;
    out.push_back(seg);
    if (sep == std::string_view::npos) break;
    t.remove_prefix(sep + 2);
  }
  return out;
}

}  // namespace tarv_code_extractors::cron
