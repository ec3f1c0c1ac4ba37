#include "parsers/code/extractors/src/kit/nav_targets.h"

#include <algorithm>

#include "core/src/ascii.h"
#include "core/src/unicode.h"

namespace tarv_code_extractors::nav_links {

namespace {

using tarv_core::unicode::trim;

constexpr int kTemplateNesting = 32;
constexpr int kConditionalDepth = 16;

// The end of a template literal's `${...}` substitution that opens at `brace`;
// `end` when it does not close.
size_t skip_substitution(std::string_view text, size_t end, size_t brace, int depth) {
  int count = 0;
  size_t j = brace;
  while (j < end) {
    const char c = text[j];
    if (is_quote(c)) {
      j = skip_lit(text, end, j, depth + 1);
      continue;
    }
    if (c == '{') {
      ++count;
    } else if (c == '}') {
      if (count == 1) return j + 1;
      --count;
    }
    ++j;
  }
  return end;
}

// A `${`, `{{` segment stands for a run-time part.
bool is_runtime_segment(std::string_view seg) {
  return seg.find("${") != std::string_view::npos || seg.find("{{") != std::string_view::npos;
}

bool is_scheme_byte(char c) { return tarv_core::ascii::is_alnum(c) || c == '+' || c == '-' || c == '.'; }

// The text a concatenation stands for: literal pieces as written, every
// other piece a run-time part.
std::string concatenated(const std::vector<std::string_view>& pieces, size_t first) {
  std::string out;
  for (size_t i = first; i < pieces.size(); ++i) {
    const std::string_view p = trim(pieces[i]);
    if (auto content = complete_literal(p))
      out += *content;
    else
      out += kRuntimePart;
  }
  return out;
}

Target array_target(std::string_view inner) {
  std::vector<std::string_view> elements;
  for (std::string_view e : split_top(inner, ',')) {
    e = trim(e);
    if (!e.empty()) elements.push_back(e);
  }
  if (elements.empty()) return Target::Dynamic();
  auto head = complete_literal(elements.front());
  if (!head) return Target::Dynamic();
  std::string buffer(*head);
  for (size_t i = 1; i < elements.size(); ++i) {
    if (elements[i].front() == '{') continue;  // navigation options
    buffer.push_back('/');
    if (auto content = complete_literal(elements[i]))
      buffer += *content;
    else
      buffer += kRuntimePart;
  }
  return path_target(buffer);
}

Target object_target(std::string_view inner) {
  if (auto value = property_value(inner, {"pathname", "path"})) return link_from_expr(*value);
  return Target::Dynamic();
}

// Splits at the first top-level conditional whose `:` is found; none when
// the text holds none.
std::optional<std::pair<std::string_view, std::string_view>> conditional_split(std::string_view e) {
  const size_t n = e.size();
  int depth = 0, nested = 0;
  size_t pending = std::string_view::npos;
  size_t i = 0;
  while (i < n) {
    const char c = e[i];
    if (is_quote(c)) {
      const size_t next = skip_lit(e, n, i, 0);
      if (next >= n) return std::nullopt;
      i = next;
      continue;
    }
    if (is_opener(c)) {
      ++depth;
    } else if (is_closer(c)) {
      depth = std::max(0, depth - 1);
    } else if (depth == 0 && c == '?') {
      const char next = i + 1 < n ? e[i + 1] : '\0';
      if (next == '?') {
        i += 2;
        continue;
      }
      if (next == '.' && !(i + 2 < n && tarv_core::ascii::is_digit(e[i + 2]))) {
        i += 2;
        continue;
      }
      if (pending == std::string_view::npos)
        pending = i;
      else
        ++nested;
    } else if (depth == 0 && c == ':' && pending != std::string_view::npos) {
      if (nested > 0) {
        --nested;
      } else {
        return std::make_pair(e.substr(pending + 1, i - pending - 1), e.substr(i + 1));
      }
    }
    ++i;
  }
  return std::nullopt;
}

// The pieces between top-level `||` and `??`; one piece when there is none.
std::vector<std::string_view> alternatives(std::string_view e) {
  std::vector<std::string_view> out;
  const size_t n = e.size();
  int depth = 0;
  size_t start = 0, i = 0;
  while (i < n) {
    const char c = e[i];
    if (is_quote(c)) {
      i = skip_lit(e, n, i, 0);
      continue;
    }
    if (is_opener(c)) {
      ++depth;
    } else if (is_closer(c)) {
      depth = std::max(0, depth - 1);
    } else if (depth == 0 && i + 1 < n && ((c == '|' && e[i + 1] == '|') || (c == '?' && e[i + 1] == '?'))) {
      out.push_back(e.substr(start, i - start));
      i += 2;
      start = i;
      continue;
    }
    ++i;
  }
  out.push_back(e.substr(std::min(start, n)));
  return out;
}

}  // namespace

size_t skip_lit(std::string_view text, size_t end, size_t pos, int depth) {
  end = std::min(end, text.size());
  if (pos + 1 >= end) return end;
  const char q = text[pos];
  if (q == '`') {
    size_t i = pos + 1;
    while (i < end) {
      const char c = text[i];
      if (c == '\\') {
        i += 2;
      } else if (c == '`') {
        return i + 1;
      } else if (depth < kTemplateNesting && c == '$' && i + 1 < end && text[i + 1] == '{') {
        i = skip_substitution(text, end, i + 1, depth);
      } else {
        ++i;
      }
    }
    return end;
  }
  if (q == '"' || q == '\'') {
    size_t i = pos + 1;
    while (i < end) {
      const char c = text[i];
      if (c == '\\') {
        i += 2;
      } else if (c == q) {
        return i + 1;
      } else if (c == '\n') {
        return i;
      } else {
        ++i;
      }
    }
    return end;
  }
  return pos + 1;
}

std::optional<std::string_view> read_expr(std::string_view text, size_t end, size_t pos) {
  end = std::min(end, text.size());
  if (pos >= end) return std::string_view();
  const size_t limit = pos + kExprWindow;
  int depth = 0;
  size_t i = pos;
  while (i < end) {
    if (i >= limit) return std::nullopt;
    const char c = text[i];
    if (is_quote(c)) {
      i = skip_lit(text, end, i, 0);
      continue;
    }
    if (is_opener(c)) {
      ++depth;
    } else if (is_closer(c)) {
      if (depth == 0) break;
      --depth;
    } else if (depth == 0 && (c == ',' || c == ';' || c == '\n')) {
      break;
    }
    ++i;
  }
  return trim(text.substr(pos, std::min(i, end) - pos));
}

std::vector<std::string_view> split_top(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  const size_t n = text.size();
  int depth = 0;
  size_t start = 0, i = 0;
  while (i < n) {
    const char c = text[i];
    if (is_quote(c)) {
      i = skip_lit(text, n, i, 0);
      continue;
    }
    if (c == sep && depth == 0) {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    } else if (is_opener(c)) {
      ++depth;
    } else if (is_closer(c)) {
      depth = std::max(0, depth - 1);
    }
    ++i;
  }
  out.push_back(text.substr(std::min(start, n)));
  return out;
}

std::optional<std::string_view> property_value(std::string_view inner,
                                               std::initializer_list<std::string_view> keys) {
  for (std::string_view prop : split_top(inner, ',')) {
    const size_t colon = prop.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = trim(prop.substr(0, colon));
    while (!key.empty() && (key.front() == '"' || key.front() == '\'')) key.remove_prefix(1);
    while (!key.empty() && (key.back() == '"' || key.back() == '\'')) key.remove_suffix(1);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) return prop.substr(colon + 1);
  }
  return std::nullopt;
}

Masked mask_comments(std::string_view text, bool code) {
  Masked out(text);
  std::string copy;
  auto blank = [&](size_t from, size_t to) {
    if (copy.empty()) copy.assign(text);
    for (size_t k = from; k < to; ++k)
      if (copy[k] != '\n') copy[k] = ' ';
  };
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (code && is_quote(c)) {
      i = skip_lit(text, n, i, 0);
      continue;
    }
    if (code && c == '/' && i + 1 < n && text[i + 1] == '/') {
      size_t e = text.find('\n', i);
      if (e == std::string_view::npos) e = n;
      blank(i, e);
      i = e;
      continue;
    }
    if (code && c == '/' && i + 1 < n && text[i + 1] == '*') {
      size_t e = text.find("*/", i + 2);
      e = e == std::string_view::npos ? n : e + 2;
      blank(i, e);
      i = e;
      continue;
    }
    if (c == '<' && text.substr(i).starts_with("<!--")) {
      size_t e = text.find("-->", i + 4);
      e = e == std::string_view::npos ? n : e + 3;
      blank(i, e);
      i = e;
      continue;
    }
    ++i;
  }
  if (!copy.empty() && tarv_core::unicode::is_valid_utf8(copy)) out.own(std::move(copy));
  return out;
}

std::optional<std::string_view> complete_literal(std::string_view text) {
  if (text.size() < 2 || !is_quote(text.front()) || text.back() != text.front()) return std::nullopt;
  if (skip_lit(text, text.size(), 0, 0) != text.size()) return std::nullopt;
  return text.substr(1, text.size() - 2);
}

std::vector<Target> targets_at(std::string_view expr, int depth) {
  const std::string_view e = trim(expr);
  if (depth >= kConditionalDepth) return {link_from_expr(e)};
  if (auto split = conditional_split(e)) {
    std::vector<Target> out = targets_at(split->first, depth + 1);
    for (Target& t : targets_at(split->second, depth + 1)) out.push_back(std::move(t));
    return out;
  }
  const std::vector<std::string_view> pieces = alternatives(e);
  if (pieces.size() > 1) {
    std::vector<Target> out;
    for (std::string_view p : pieces)
      for (Target& t : targets_at(p, depth + 1)) out.push_back(std::move(t));
    return out;
  }
  return {link_from_expr(e)};
}

Target link_from_expr(std::string_view expr) {
  std::string_view t = trim(expr);
  while (t.size() > 1 && t.front() == '(' && t.back() == ')' && split_top(t.substr(1, t.size() - 2), ')').size() == 1)
    t = trim(t.substr(1, t.size() - 2));
  if (t == "undefined" || t == "false" || t == "null") return Target::Ignored();
  const std::vector<std::string_view> pieces = split_top(t, '+');
  if (pieces.size() > 1) return path_target(concatenated(pieces, 0));
  t = trim(pieces.front());
  if (auto content = complete_literal(t)) return path_target(*content);
  if (t.empty()) return Target::Dynamic();
  if (t.size() >= 2 && t.front() == '{' && t.back() == '}') return object_target(t.substr(1, t.size() - 2));
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') return array_target(t.substr(1, t.size() - 2));
  return Target::Dynamic();
}

Target path_target(std::string_view text) {
  const std::string_view t = trim(text);
  if (t.empty()) return Target::Dynamic();
  if (t.front() == '#' || t.starts_with("//")) return Target::Ignored();
  const size_t colon = t.find(':');
  if (colon != std::string_view::npos && colon != 0 && tarv_core::ascii::is_alpha(t.front()) &&
      std::all_of(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_byte))
    return Target::Ignored();
  if (t.front() != '/') return Target::Dynamic();

  std::vector<std::string_view> kept;
  auto keep = [&](std::string_view seg) {
    if (seg.empty() || seg == ".") return;
    if (seg == "..") {
      if (!kept.empty()) kept.pop_back();
      return;
    }
    kept.push_back(seg);
  };
  int braces = 0;
  size_t start = 0, i = 0;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '{') {
      ++braces;
    } else if (c == '}') {
      braces = std::max(0, braces - 1);
    } else if (braces == 0 && (c == '?' || c == '#')) {
      break;
    } else if (braces == 0 && c == '/') {
      keep(t.substr(start, i - start));
      start = i + 1;
    }
  }
  keep(t.substr(std::min(start, i), i - std::min(start, i)));
  if (!kept.empty() && is_asset_segment(kept.back())) return Target::Ignored();
  std::string path;
  for (std::string_view seg : kept) {
    path.push_back('/');
    path += is_runtime_segment(seg) ? kRuntimePart : seg;
  }
  if (path.empty()) path = "/";
  return Target::Path(std::move(path));
}

bool is_asset_segment(std::string_view segment) {
  std::string_view ext;
  if (const size_t brace = segment.rfind('}'); brace != std::string_view::npos) {
    const std::string_view tail = segment.substr(brace + 1);
    const size_t dot = tail.rfind('.');
    if (dot == std::string_view::npos) return false;
    ext = tail.substr(dot + 1);
  } else {
    const size_t dot = segment.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    ext = segment.substr(dot + 1);
  }
  if (ext.empty() || ext.size() > 16) return false;
  return std::all_of(ext.begin(), ext.end(), tarv_core::ascii::is_alnum) &&
         std::any_of(ext.begin(), ext.end(), tarv_core::ascii::is_alpha);
}

}  // namespace tarv_code_extractors::nav_links
