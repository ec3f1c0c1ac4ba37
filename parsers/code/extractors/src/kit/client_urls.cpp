#include "parsers/code/extractors/src/kit/client_urls.h"

#include <algorithm>

#include "code-domain/src/naming/endpoint.h"
#include "parsers/code/extractors/src/kit/anchor.h"
#include "parsers/code/extractors/src/kit/bracket_memo.h"
#include "parsers/code/extractors/src/kit/word_bytes.h"

namespace tarv_code_extractors::graphql {

namespace {

using kit::BracketMemo;
using kit::Opaque;

bool is_ident_char(char c) { return is_word(c); }

// One past the quoted string opened at `i`; none when it does not close (a
// line feed ends a single- or double-quoted string unclosed).
std::optional<size_t> skip_string(std::string_view text, size_t i) {
  const char q = text[i];
  for (size_t j = i + 1; j < text.size(); ++j) {
    if (text[j] == '\\') {
      ++j;
      continue;
    }
    if (text[j] == q) return j + 1;
    if (q != '`' && text[j] == '\n') return std::nullopt;
  }
  return std::nullopt;
}

// One past the comment opened at `i` ("//" or "/*"); none when unclosed.
std::optional<size_t> skip_comment(std::string_view text, size_t i) {
  const bool line = text[i + 1] == '/';
  for (size_t j = i + 2; j < text.size(); ++j) {
    if (text[j] == '\\') {
      ++j;
      continue;
    }
    if (line && text[j] == '\n') return j;
    if (!line && text[j] == '*' && j + 1 < text.size() && text[j + 1] == '/') return j + 2;
  }
  return std::nullopt;
}

bool opens_comment(std::string_view text, size_t i) {
  return text[i] == '/' && i + 1 < text.size() && (text[i + 1] == '/' || text[i + 1] == '*');
}

// Strings and comments, as the closing "}" of an options object is looked
// for: one that never closes abandons the object.
Opaque js_opaque(std::string_view text, size_t i) {
  const char c = text[i];
  if (c == '"' || c == '\'' || c == '`') return {true, skip_string(text, i)};
  if (opens_comment(text, i)) return {true, skip_comment(text, i)};
  return {};
}

// The position after the callee at `m` and its type arguments, when the
// occurrence is a call to read (word bounds, comment lines, `new`).
std::optional<size_t> after_callee(std::string_view text, std::optional<anchor::LineIndex>& lines, size_t m,
                                   std::string_view callee, bool needs_new) {
  const size_t end = m + callee.size();
  if ((m > 0 && is_ident_char(text[m - 1])) || (end < text.size() && is_ident_char(text[end]))) return std::nullopt;
  if (!lines) lines.emplace(text);
  const size_t first = skip_ws(text, lines->line_start(m));
  if (first < m && (text[first] == '*' || text[first] == '/')) return std::nullopt;
  if (needs_new) {
    size_t b = m;
    while (b > 0 && is_ws(text[b - 1])) --b;
    if (b == m || b < 3 || text.substr(b - 3, 3) != "new" || (b > 3 && is_ident_char(text[b - 4]))) return std::nullopt;
  }
  size_t p = skip_ws(text, end);
  if (p < text.size() && text[p] == '<') {
    int64_t count = 0;
    for (;; ++p) {
      if (p >= text.size()) return std::nullopt;
      const char c = text[p];
      if (std::string_view("();{}").find(c) != std::string_view::npos) return std::nullopt;
      if (c == '<') ++count;
      if (c == '>') {
        if (count == 0) return std::nullopt;
        if (--count == 0) break;
      }
    }
    p = skip_ws(text, p + 1);
  }
  return p;
}

}  // namespace

std::optional<ClientSite> single_url_literal(std::string_view text, size_t position) {
  if (position + 1 >= text.size()) return std::nullopt;
  const char q = text[position];
  if (q != '"' && q != '\'' && q != '`') return std::nullopt;
  size_t close = position + 1;
  for (; close < text.size(); ++close) {
    if (text[close] == '\\') {
      ++close;
      continue;
    }
    if (text[close] == q) break;
    if (q != '`' && text[close] == '\n') return std::nullopt;
  }
  if (close >= text.size()) return std::nullopt;
  const std::string_view content = text.substr(position + 1, close - position - 1);
  if (q == '`' && content.find("${") != std::string_view::npos) return std::nullopt;
  const size_t next = skip_ws(text, close + 1);
  if (next >= text.size() || std::string_view(",)}").find(text[next]) == std::string_view::npos) return std::nullopt;
  auto parts = tarv_code_domain::endpoint::client_url_split(content);
  if (!parts.host) return std::nullopt;
  return ClientSite{position, std::move(*parts.host)};
}

std::vector<ClientSite> client_option_urls(std::string_view text, std::string_view callee, bool needs_new,
                                           std::span<const std::string_view> keys) {
  std::vector<ClientSite> out;
  if (callee.empty()) return out;
  std::optional<anchor::LineIndex> lines;
  BracketMemo closer(text, js_opaque);
  for (size_t m = text.find(callee); m != std::string_view::npos; m = text.find(callee, m + callee.size())) {
    auto p = after_callee(text, lines, m, callee, needs_new);
    if (!p || *p + 1 >= text.size() || text[*p] != '(') continue;
    const size_t open = skip_ws(text, *p + 1);
    if (open >= text.size() || text[open] != '{') continue;
    const auto close = closer.of(open);
    if (!close) continue;
    int64_t depth = 0;
    bool key_position = true;
    for (size_t i = open + 1; i < *close;) {
      const char c = text[i];
      if (is_ws(c)) {
        ++i;
      } else if (opens_comment(text, i)) {
        i = skip_comment(text, i).value_or(*close);
      } else if (c == '"' || c == '\'' || c == '`') {
        i = skip_string(text, i).value_or(*close);
        key_position = false;
      } else if (c == '(' || c == '[' || c == '{') {
        ++depth, ++i, key_position = false;
      } else if (c == ')' || c == ']' || c == '}') {
        depth = std::max<int64_t>(depth - 1, 0), ++i, key_position = false;
      } else if (c == ',') {
        key_position = depth == 0;
        ++i;
      } else if (depth == 0 && key_position && is_ident_char(c)) {
        size_t e = i;
        while (e < text.size() && is_ident_char(text[e])) ++e;
        const std::string_view ident = text.substr(i, e - i);
        const size_t colon = skip_ws(text, e);
        if (colon < text.size() && text[colon] == ':' &&
            std::find(keys.begin(), keys.end(), ident) != keys.end()) {
          if (auto site = single_url_literal(text, skip_ws(text, colon + 1))) out.push_back(std::move(*site));
          break;
        }
        key_position = false;
        i = e;
      } else {
        key_position = false;
        ++i;
      }
    }
  }
  return out;
}

std::vector<std::pair<std::string, uint32_t>> client_sites_in_order(std::string_view text,
                                                                    std::vector<ClientSite> sites) {
  std::stable_sort(sites.begin(), sites.end(),
                   [](const ClientSite& a, const ClientSite& b) { return a.offset < b.offset; });
  std::vector<std::pair<std::string, uint32_t>> out;
  if (sites.empty()) return out;
  const anchor::LineIndex lines(text);
  std::optional<size_t> last;
  for (auto& s : sites) {
    if (last && *last == s.offset) continue;
    last = s.offset;
    out.emplace_back(std::move(s.host), lines.line_of(s.offset));
  }
  return out;
}

std::vector<ClientSite> client_positional_urls(std::string_view text, std::string_view callee) {
  std::vector<ClientSite> out;
  if (callee.empty()) return out;
  std::optional<anchor::LineIndex> lines;
  for (size_t m = text.find(callee); m != std::string_view::npos; m = text.find(callee, m + callee.size())) {
    auto p = after_callee(text, lines, m, callee, true);
    if (!p || *p >= text.size() || text[*p] != '(') continue;
    if (auto site = single_url_literal(text, skip_ws(text, *p + 1))) out.push_back(std::move(*site));
  }
  return out;
}

}  // namespace tarv_code_extractors::graphql
