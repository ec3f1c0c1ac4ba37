#include "parsers/code/extractors/src/kit/text_scan.h"

#include <algorithm>

#include "core/src/unicode.h"

namespace tarv_code_extractors::cli {

namespace {

constexpr char closer_of(char c) { return c == '(' ? ')' : c == '[' ? ']' : '}'; }
constexpr bool is_opener(char c) { return c == '(' || c == '[' || c == '{'; }
constexpr bool is_closer(char c) { return c == ')' || c == ']' || c == '}'; }

}  // namespace

size_t skip_blanks(std::string_view text, size_t i) {
  while (i < text.size() && is_blank(text[i])) ++i;
  return i;
}

size_t skip_trivia(std::string_view t, size_t i) {
  for (;;) {
    i = skip_blanks(t, i);
    if (i + 1 < t.size() && t[i] == '/' && t[i + 1] == '/') {
      size_t nl = t.find('\n', i);
      if (nl == std::string_view::npos) return t.size();
      i = nl;
      continue;
    }
    if (i + 1 < t.size() && t[i] == '/' && t[i + 1] == '*') {
      if (i + 3 >= t.size()) return t.size();
      size_t close = t.find("*/", i + 2);
      if (close == std::string_view::npos) return t.size();
      i = close + 2;
      continue;
    }
    return i;
  }
}

std::optional<std::string> attr_kv(std::string_view args, std::string_view key) {
  for (size_t p : word_positions(args, key)) {
    size_t i = skip_trivia(args, p + key.size());
    if (i >= args.size() || args[i] != '=' || (i + 1 < args.size() && args[i + 1] == '=')) continue;
    i = skip_trivia(args, i + 1);
    if (i >= args.size() || args[i] != '"') continue;
    if (auto v = extract_quoted(args.substr(i))) return v;
  }
  return std::nullopt;
}

std::string_view ident_at(std::string_view text, size_t i) {
  if (i >= text.size() || !is_ident_start(text[i])) return {};
  size_t j = i;
  while (j < text.size() && is_ident_byte(text[j])) ++j;
  return text.substr(i, j - i);
}

const CodeMap::Range* range_holding(Ranges ranges, size_t offset) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), offset,
                             [](size_t off, const CodeMap::Range& r) { return off < r.first; });
  if (it == ranges.begin()) return nullptr;
  --it;
  return offset < it->second ? &*it : nullptr;
}

bool in_ranges(Ranges ranges, size_t offset) { return range_holding(ranges, offset) != nullptr; }

std::optional<std::string> extract_quoted(std::string_view s) {
  if (s.empty() || (s[0] != '"' && s[0] != '\'')) return std::nullopt;
  size_t close = s.find(s[0], 1);
  if (close == std::string_view::npos || close == 1 || close - 1 > 64) return std::nullopt;
  return std::string(s.substr(1, close - 1));
}

std::optional<Inner> balanced(std::string_view text, size_t pos, size_t window) {
  if (pos >= text.size() || !is_opener(text[pos])) return std::nullopt;
  const size_t limit = std::min(pos > SIZE_MAX - window ? SIZE_MAX : pos + window, text.size());
  std::string stack(1, closer_of(text[pos]));
  size_t i = pos + 1;
  while (i < limit) {
    const char c = text[i];
    if (c == '"') {
      size_t j = i + 1;
      for (;;) {
        if (j >= limit) return std::nullopt;
        if (text[j] == '\\') {
          j += 2;
          continue;
        }
        if (text[j] == '"') break;
        ++j;
      }
      i = j + 1;
    } else if (c == '\'') {
      auto e = char_literal_end(text, i);
      i = e ? *e : i + 1;
    } else if (is_opener(c)) {
      stack.push_back(closer_of(c));
      ++i;
    } else if (is_closer(c)) {
      if (stack.empty() || stack.back() != c) return std::nullopt;
      stack.pop_back();
      if (stack.empty()) return Inner{pos + 1, i};
      ++i;
    } else if (c == '/' && i + 1 < text.size() && (text[i + 1] == '*' || text[i + 1] == '/')) {
      if (text[i + 1] == '*') {
        if (i + 3 >= text.size()) return std::nullopt;
        size_t close = text.find("*/", i + 2);
        if (close == std::string_view::npos) return std::nullopt;
        i = close + 2;
      } else {
        size_t nl = text.find('\n', i);
        if (nl == std::string_view::npos) return std::nullopt;
        i = nl;
      }
    } else if (c == 'r' && i + 1 < text.size() &&
               ((i == 0 && text.size() >= 2) || (i > 0 && !is_ident_byte(text[i - 1])))) {
      size_t j = i + 1;
      while (j < text.size() && text[j] == '#') ++j;
      if (j < text.size() && text[j] == '"') {
        const size_t hashes = j - i - 1;
        size_t end = std::string_view::npos;
        for (size_t k = j + 1; k < text.size(); ++k) {
          if (text[k] != '"') continue;
          size_t h = 0;
          while (h < hashes && k + 1 + h < text.size() && text[k + 1 + h] == '#') ++h;
          if (h == hashes) {
            end = k + 1 + hashes;
            break;
          }
        }
        if (end == std::string_view::npos) return std::nullopt;
        i = end;
      } else {
        ++i;
      }
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

std::optional<Inner> balanced_code(std::string_view text, Ranges ranges, size_t pos, size_t window) {
  if (pos >= text.size() || !is_opener(text[pos]) || in_ranges(ranges, pos)) return std::nullopt;
  const size_t limit = std::min(pos > SIZE_MAX - window ? SIZE_MAX : pos + window, text.size());
  std::string stack(1, closer_of(text[pos]));
  size_t i = pos + 1;
  while (i < limit) {
    if (const CodeMap::Range* r = range_holding(ranges, i)) {
      if (r->second >= limit) return std::nullopt;
      i = r->second;
      continue;
    }
    const char c = text[i];
    if (is_opener(c)) {
      stack.push_back(closer_of(c));
    } else if (is_closer(c)) {
      if (stack.empty() || stack.back() != c) return std::nullopt;
      stack.pop_back();
      if (stack.empty()) return Inner{pos + 1, i};
    }
    ++i;
  }
  return std::nullopt;
}

std::vector<size_t> word_positions(std::string_view text, std::string_view word) {
  std::vector<size_t> out;
  if (word.empty()) return out;
  each_code_position(text, [&](size_t i) {
    if (text.substr(i, word.size()) == word && (i == 0 || !(is_ident_byte(text[i - 1]) || text[i - 1] == '.')) &&
        (i + word.size() >= text.size() || !is_ident_byte(text[i + word.size()]))) {
      out.push_back(i);
      return i + word.size();
    }
    return i + 1;
  });
  return out;
}

std::vector<size_t> code_words(std::string_view text, Ranges ranges, size_t from, size_t to, std::string_view word) {
  std::vector<size_t> out;
  to = std::min(to, text.size());
  if (word.empty() || from >= to) return out;
  std::string_view window = text.substr(0, to);
  for (size_t p = window.find(word, from); p != std::string_view::npos; p = window.find(word, p + word.size())) {
    if (in_ranges(ranges, p)) continue;
    if (p > 0 && (is_ident_byte(text[p - 1]) || text[p - 1] == '$')) continue;
    if (p + word.size() < text.size() && is_ident_byte(text[p + word.size()])) continue;
    out.push_back(p);
  }
  return out;
}

std::pair<size_t, std::string_view> read_dotted(std::string_view text, size_t p) {
  std::string_view id = ident_at(text, p);
  if (id.empty()) return {p, {}};
  size_t end = p + id.size();
  std::string_view last = id;
  while (end + 1 < text.size() && text[end] == '.') {
    std::string_view next = ident_at(text, end + 1);
    if (next.empty()) break;
    last = next;
    end += 1 + next.size();
  }
  return {end, last};
}

std::optional<Inner> call_args(std::string_view text, Ranges ranges, size_t p) {
  p = skip_blanks(text, p);
  if (p >= text.size() || text[p] != '(') return std::nullopt;
  return balanced_code(text, ranges, p, 2048);
}

std::optional<std::string> first_positional_str(std::string_view text, size_t start, size_t end) {
  end = std::min(end, text.size());
  size_t i = skip_blanks(text, start);
  if (i >= end) return std::nullopt;
  std::string_view s = text.substr(i, end - i);
  auto lit = extract_quoted(s);
  if (!lit) return std::nullopt;
  size_t j = skip_blanks(text, i + lit->size() + 2);
  if (j >= end || text[j] == ',') return lit;
  return std::nullopt;
}

std::optional<std::string> kwarg_str(std::string_view text, Ranges ranges, size_t start, size_t end,
                                     std::string_view key, char sep) {
  end = std::min(end, text.size());
  for (size_t p : code_words(text, ranges, start, end, key)) {
    size_t i = p + key.size();
    if (i >= end) continue;
    i = skip_blanks(text, i);
    if (i >= end || text[i] != sep) continue;
    if (i + 1 < end && (text[i + 1] == ':' || text[i + 1] == '=')) continue;
    i = skip_blanks(text, i + 1);
    if (i >= end) continue;
    if (auto lit = extract_quoted(text.substr(i, end - i))) return lit;
  }
  return std::nullopt;
}

std::optional<std::string_view> assigned_variable(std::string_view text, size_t p) {
  std::string_view head = tarv_core::unicode::trim_end(text.substr(0, std::min(p, text.size())));
  if (head.empty() || head.back() != '=') return std::nullopt;
  head.remove_suffix(1);
  if (!head.empty() && std::string_view("<=>!%&*+-/?^|").find(head.back()) != std::string_view::npos)
    return std::nullopt;
  head = tarv_core::unicode::trim_end(head);
  size_t s = head.size();
  while (s > 0 && is_ident_byte(head[s - 1])) --s;
  std::string_view name = head.substr(s);
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return std::nullopt;
  return name;
}

std::optional<tarv_code_domain::CallQualifier> callable_qualifier(std::span<const std::string_view> segments) {
  using Q = tarv_code_domain::CallQualifier;
  if (segments.empty()) return std::nullopt;
  if (segments.size() == 1) return Q{Q::Bare{std::string(segments[0])}};
  return Q{Q::Attribute{std::string(segments[segments.size() - 2]), std::string(segments.back())}};
}

}  // namespace tarv_code_extractors::cli
