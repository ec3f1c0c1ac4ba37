#include "parsers/code/extractors/src/nav_routes/readers.h"

#include <algorithm>
#include <array>

#include "core/src/ascii.h"
#include "core/src/split.h"
#include "core/src/unicode.h"

namespace tarv_code_extractors::nav_routes {

namespace {

using tarv_core::unicode::trim;

constexpr bool is_tag_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }


// The content of the quoted literal at the start of `t` and the offset of
// its closing quote.
std::optional<std::pair<std::string_view, size_t>> leading_literal(std::string_view t) {
  if (t.size() < 2) return std::nullopt;
  const char q = t.front();
  if (q != '"' && q != '\'' && q != '`') return std::nullopt;
  for (size_t j = 1; j < t.size(); ++j) {
    const char c = t[j];
    if (c == '\\') {
      ++j;
    } else if (c == q) {
      return std::make_pair(t.substr(1, j - 1), j);
    } else if (c == '\n' && q != '`') {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

bool is_wrapper_tag(std::string_view name) {
  if (name.starts_with("React.")) name.remove_prefix(6);
  return name.empty() || name == "StrictMode" || name == "Suspense" || name == "Fragment";
}

// The module a lazy import's specifier names: its last real segment without
// a script extension, or the directory of an index file.
std::optional<std::string> specifier_name(std::string_view spec) {
  std::vector<std::string_view> segs;
  for (std::string_view s : tarv_core::text::split(spec, '/'))
    if (!s.empty() && s != "." && s != "..") segs.push_back(s);
  if (segs.empty()) return std::nullopt;
  std::string_view name = segs.back();
  for (std::string_view ext : {".vue", ".tsx", ".jsx", ".mjs", ".cjs", ".ts", ".js"}) {
    if (name.size() > ext.size() && name.ends_with(ext)) {
      name.remove_suffix(ext.size());
      break;
    }
  }
  if (name == "index") {
    if (segs.size() < 2) return std::nullopt;
    name = segs[segs.size() - 2];
  }
  if (name.empty()) return std::nullopt;
  if (name.find('.') != std::string_view::npos) return stem_name(name);
  return std::string(name);
}

}  // namespace

std::optional<size_t> closed_string_end(std::string_view text, size_t offset) {
  const char q = text[offset];
  for (size_t j = offset + 1; j < text.size(); ++j) {
    const char c = text[j];
    if (c == '\\') {
      ++j;
    } else if (c == q) {
      return j + 1;
    } else if (c == '\n') {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

const std::optional<std::string_view>* Tag::attr(std::string_view attr_name) const {
  for (const auto& [n, v] : attrs)
    if (n == attr_name) return &v;
  return nullptr;
}

std::string normalize(std::string_view path) {
  std::vector<std::string_view> kept;
  for (std::string_view seg : tarv_core::text::split(path, '/')) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(seg);
  }
  std::string out;
  for (std::string_view seg : kept) {
    out.push_back('/');
    out += seg;
  }
  return out.empty() ? std::string("/") : out;
}

std::string compose(const std::optional<std::string>& parent, std::string_view child) {
  if (child.starts_with('/')) return normalize(child);
  std::string joined = parent.value_or(std::string());
  joined.push_back('/');
  joined += child;
  return normalize(joined);
}

bool is_route_path(std::string_view path) {
  if (path.find("${") != std::string_view::npos) return false;
  std::string tested;
  bool first = true;
  for (std::string_view seg : tarv_core::text::split(path, '/')) {
    if (!first) tested.push_back('/');
    first = false;
    const size_t open = seg.find('(');
    const size_t close = seg.rfind(')');
    if (seg.starts_with(':') && open != std::string_view::npos && close != std::string_view::npos && close > open) {
      tested += seg.substr(0, open);
      tested += seg.substr(close + 1);
    } else {
      tested += seg;
    }
  }
  if (tested.empty() || tested.size() > kMaxRoutePath || tested.front() != '/') return false;
  for (char c : tested) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == ' ' || c == '"' || c == '\'' || c == '(' || c == ')' || c == ',' ||
        c == ';' || c == '`')
      return false;
  }
  return true;
}

bool is_catchall(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last == "*" || last == "**") return true;
  if (last.size() >= 3 && last.front() == ':' && last.back() == '*') return true;
  if (last.size() >= 4 && last.starts_with("[...")) return true;
  return last.size() >= 5 && last.starts_with("[[...");
}

std::optional<std::string> absolute_link(std::string_view base, std::string_view link) {
  link = link.substr(0, std::min(link.find('?'), link.find('#')));
  link = trim(link);
  // A template with a substitution is known only at run time (`${HOME}`
  // may be a whole absolute path): no page of its code text is composed.
  if (link.find("://") != std::string_view::npos || link.starts_with("//") ||
      (link.size() > 6 && link.starts_with("mailto:")) || link.find("${") != std::string_view::npos)
    return std::nullopt;
  return compose(std::string(base), link);
}

std::optional<std::string_view> literal(std::string_view text) {
  const std::string_view t = trim(text);
  auto lit = leading_literal(t);
  if (!lit || lit->second != t.size() - 1) return std::nullopt;
  return lit->first;
}

std::optional<std::string_view> ident_path(std::string_view text) {
  const std::string_view t = trim(text);
  if (t.empty() || tarv_core::ascii::is_digit(t.front())) return std::nullopt;
  size_t piece_len = 0;
  for (char c : t) {
    if (c == '.') {
      if (piece_len == 0) return std::nullopt;
      piece_len = 0;
    } else if (is_ident_byte(c)) {
      ++piece_len;
    } else {
      return std::nullopt;
    }
  }
  if (piece_len == 0) return std::nullopt;
  return t;
}

Element jsx_element(std::string_view text) {
  const std::string_view t = capped(text, kValueWindow);
  size_t from = 0;
  while (true) {
    const size_t lt = t.find('<', from);
    if (lt == std::string_view::npos) return std::monostate{};
    auto tag = parse_tag(t, lt);
    if (!tag) {
      from = lt + 1;
      continue;
    }
    if (is_wrapper_tag(tag->name)) {
      from = tag->end;
      continue;
    }
    if (!tarv_core::ascii::is_upper(tag->name.front())) return std::monostate{};
    if (tag->name == "Navigate" || tag->name.ends_with(".Navigate")) {
      const auto* to = tag->attr("to");
      if (to && *to)
        if (auto lit = literal(unbraced(**to))) return ElementRedirect{std::string(*lit)};
      return std::monostate{};
    }
    return ElementComponent{std::string(tag->name)};
  }
}

namespace {

// `t` past its leading white space and comments (`/* webpackChunkName:
// "x" */` before a lazy import's specifier); empty when a comment does
// not end.
std::string_view past_space_and_comments(std::string_view t) {
  while (true) {
    t = tarv_core::unicode::trim_start(t);
    if (t.starts_with("/*")) {
      const size_t end = t.find("*/", 2);
      if (end == std::string_view::npos) return {};
      t.remove_prefix(end + 2);
    } else if (t.starts_with("//")) {
      const size_t end = t.find('\n', 2);
      if (end == std::string_view::npos) return {};
      t.remove_prefix(end + 1);
    } else {
      return t;
    }
  }
}

}  // namespace

std::optional<RouteHandler> lazy_import(std::string_view text) {
  const std::string_view t = capped(text, kValueWindow);
  const size_t imp = t.find("import(");
  if (imp == std::string_view::npos) return std::nullopt;
  auto lit = leading_literal(past_space_and_comments(t.substr(imp + 7)));
  if (!lit) return std::nullopt;
  const std::string_view spec = lit->first;
  // A template specifier with a substitution (`import(`./views/${name}.vue`)`)
  // names its module only at run time: it gives neither a component name nor
  // a module to import one from.
  const bool run_time = spec.find("${") != std::string_view::npos;
  if (const size_t then = t.find(".then("); then != std::string_view::npos) {
    if (const size_t arrow = t.find("=>", then); arrow != std::string_view::npos) {
      size_t i = arrow + 2;
      while (i < t.size() && tarv_core::ascii::is_space(t[i])) ++i;
      const size_t start = i;
      while (i < t.size() && (is_ident_byte(t[i]) || t[i] == '.')) ++i;
      const std::string_view run = t.substr(start, i - start);
      const size_t dot = run.rfind('.');
      if (dot != std::string_view::npos) {
        const std::string_view name = run.substr(dot + 1);
        if (!name.empty() && name != "default") {
          if (run_time) return RouteHandler{std::string(name), std::nullopt};
          return RouteHandler{std::string(name), LazySource{std::string(spec), std::string(name)}};
        }
      } else if (!run.empty() && tarv_core::ascii::is_upper(run.front())) {
        return RouteHandler{std::string(run), std::nullopt};
      }
    }
  }
  if (run_time) return std::nullopt;
  auto name = specifier_name(spec);
  if (!name) return std::nullopt;
  return RouteHandler{std::move(*name), LazySource{std::string(spec), "default"}};
}

std::optional<std::string> lazy_import_handler(std::string_view text) {
  auto lazy = lazy_import(text);
  if (!lazy) return std::nullopt;
  return std::move(lazy->handler);
}

std::string stem_name(std::string_view stem) {
  std::string out;
  bool start = true;
  for (char c : stem) {
    if (c == '.' || c == '-' || c == '_') {
      start = true;
      continue;
    }
    out.push_back(start ? tarv_core::ascii::upper(c) : c);
    start = false;
  }
  return out;
}

std::optional<Tag> parse_tag(std::string_view text, size_t offset) {
  if (offset >= text.size() || text[offset] != '<') return std::nullopt;
  const size_t wend = tarv_core::unicode::floor_char_boundary(text, std::min(text.size(), offset + kTagWindow));
  size_t i = offset + 1;
  const size_t name_start = i;
  while (i < wend && (is_ident_byte(text[i]) || text[i] == '-' || text[i] == '.' || text[i] == ':')) ++i;
  Tag tag;
  tag.name = text.substr(name_start, i - name_start);
  while (true) {
    while (i < wend && is_tag_space(text[i])) ++i;
    if (i >= wend) return std::nullopt;
    const char c = text[i];
    if (c == '{') {
      auto past = skip_braces(text, i, wend);
      if (!past) return std::nullopt;
      i = *past;
      continue;
    }
    if (c == '>') {
      tag.end = i + 1;
      return tag;
    }
    if (c == '/' && i + 1 < wend && text[i + 1] == '>') {
      tag.end = i + 2;
      tag.self_closing = true;
      return tag;
    }
    const size_t attr_start = i;
    while (i < wend && (is_ident_byte(text[i]) || text[i] == ':' || text[i] == '-')) ++i;
    if (i == attr_start) return std::nullopt;
    const std::string_view name = text.substr(attr_start, i - attr_start);
    while (i < wend && is_tag_space(text[i])) ++i;
    if (i >= wend || text[i] != '=') {
      tag.attrs.emplace_back(name, std::nullopt);
      continue;
    }
    ++i;
    while (i < wend && is_tag_space(text[i])) ++i;
    if (i >= wend) return std::nullopt;
    const size_t vstart = i;
    if (text[i] == '"' || text[i] == '\'') {
      i = skip_quoted(text, i);
      if (i > wend) return std::nullopt;
    } else if (text[i] == '{') {
      auto past = skip_braces(text, i, wend);
      if (!past) return std::nullopt;
      i = *past;
    } else {
      while (i < wend && !is_tag_space(text[i]) && text[i] != '>') ++i;
    }
    tag.attrs.emplace_back(name, text.substr(vstart, i - vstart));
  }
}

size_t skip_quoted(std::string_view text, size_t offset) {
  const size_t n = text.size();
  if (offset >= n) return n;
  const char q = text[offset];
  for (size_t j = offset + 1; j < n; ++j) {
    const char c = text[j];
    if (c == '\\') {
      ++j;
    } else if (c == q) {
      return j + 1;
    } else if (c == '\n' && q != '`') {
      return j;
    }
  }
  return n;
}

std::optional<size_t> skip_braces(std::string_view text, size_t offset, size_t bound) {
  bound = std::min(bound, text.size());
  int depth = 0;
  size_t i = offset;
  while (i < bound) {
    const char c = text[i];
    if (c == '`') {
      i = skip_quoted(text, i);
      continue;
    }
    if (c == '"' || c == '\'') {
      // A quote not closed on its line is a character of element text
      // (`<p>There's nothing here</p>`), not the start of a string.
      if (auto end = closed_string_end(text, i)) {
        i = *end;
        continue;
      }
    }
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (--depth == 0) return i + 1;
    }
    ++i;
  }
  return std::nullopt;
}

std::string_view capped(std::string_view text, size_t max) { return tarv_core::unicode::truncate_bytes(text, max); }

std::string_view unbraced(std::string_view value) {
  std::string_view t = trim(value);
  if (t.size() >= 2 && t.front() == '{' && t.back() == '}') t = trim(t.substr(1, t.size() - 2));
  return t;
}

}  // namespace tarv_code_extractors::nav_routes
