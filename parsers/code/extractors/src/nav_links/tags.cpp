#include "parsers/code/extractors/src/nav_links/tags.h"

#include <initializer_list>
#include <optional>
#include <utility>

#include "core/src/ascii.h"
#include "core/src/unicode.h"

namespace tarv_code_extractors::nav_links {

namespace {



struct ParsedTag {
  std::string_view name;
  std::vector<std::pair<std::string_view, AttrVal>> attrs;
  size_t end = 0;  // just past the `>`

  const AttrVal* attr(std::string_view attr_name) const {
    for (const auto& [n, v] : attrs)
      if (n == attr_name) return &v;
    return nullptr;
  }
};

constexpr bool is_markup_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

constexpr bool is_tag_name_byte(char c) {
  return is_ident_byte(c) || c == '.' || c == ':' || c == '-';
}

constexpr bool is_attr_name_byte(char c) {
  return is_ident_byte(c) || c == '#' || c == '(' || c == ')' || c == '*' || c == '-' || c == '.' || c == ':' ||
         c == '@' || c == '[' || c == ']';
}

// The offset past the `}` closing the brace at `open`, within `wend`.
std::optional<size_t> close_brace(std::string_view text, size_t open, size_t wend) {
  int depth = 0;
  size_t i = open;
  while (i < wend) {
    const char c = text[i];
    if (is_quote(c)) {
      i = skip_lit(text, wend, i, 0);
      continue;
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

// The tag whose `<` is at `p`, when it ends within its window.
std::optional<ParsedTag> read_tag(std::string_view text, size_t p) {
  const size_t wend = tarv_core::unicode::floor_char_boundary(text, std::min(text.size(), p + kTagWindow));
  size_t i = p + 1;
  if (i >= wend || !tarv_core::ascii::is_alpha(text[i])) return std::nullopt;
  ParsedTag tag;
  const size_t name_start = i;
  while (i < wend && is_tag_name_byte(text[i])) ++i;
  tag.name = text.substr(name_start, i - name_start);
  auto skip_space = [&] {
    while (i < wend && is_markup_space(text[i])) ++i;
  };
  while (true) {
    skip_space();
    if (i >= wend) return std::nullopt;
    const char c = text[i];
    if (c == '>') {
      tag.end = i + 1;
      return tag;
    }
    if (c == '/' && i + 1 < wend && text[i + 1] == '>') {
      tag.end = i + 2;
      return tag;
    }
    if (c == '{') {
      auto past = close_brace(text, i, wend);
      if (!past) return std::nullopt;
      i = *past;
      continue;
    }
    const size_t attr_start = i;
    while (i < wend && is_attr_name_byte(text[i])) ++i;
    if (i == attr_start) return std::nullopt;
    const std::string_view attr_name = text.substr(attr_start, i - attr_start);
    skip_space();
    if (i >= wend || text[i] != '=') {
      tag.attrs.emplace_back(attr_name, AttrVal{});
      continue;
    }
    ++i;
    skip_space();
    if (i >= wend) return std::nullopt;
    const char v = text[i];
    if (v == '"' || v == '\'') {
      const size_t close = text.substr(0, wend).find(v, i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      tag.attrs.emplace_back(attr_name, AttrVal{AttrVal::Kind::Quoted, text.substr(i + 1, close - i - 1)});
      i = close + 1;
    } else if (v == '{') {
      if (auto past = close_brace(text, i, wend)) {
        tag.attrs.emplace_back(attr_name, AttrVal{AttrVal::Kind::Braced, text.substr(i + 1, *past - i - 2)});
        i = *past;
      } else if (text[wend - 1] == '}' && wend - 1 > i) {
        tag.attrs.emplace_back(attr_name, AttrVal{AttrVal::Kind::Braced, text.substr(i + 1, wend - i - 2)});
        i = wend;
      } else {
        return std::nullopt;
      }
    } else {
      const size_t start = i;
      while (i < wend && !is_markup_space(text[i]) && text[i] != '>') ++i;
      tag.attrs.emplace_back(attr_name, AttrVal{AttrVal::Kind::Bare, text.substr(start, i - start)});
    }
  }
}

// An attribute read as an expression (`:to`, `[routerLink]`, ...).
std::vector<Target> expr_targets(const AttrVal& v) {
  if (v.kind == AttrVal::Kind::Missing) return {};
  return targets_at(v.text, 0);
}

// The first of `names` the tag has, read as an expression.
std::vector<Target> first_expr(const ParsedTag& tag, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (const AttrVal* v = tag.attr(n)) return expr_targets(*v);
  return {};
}

bool is_wrapper(std::string_view name) {
  if (name.starts_with("React.")) name.remove_prefix(6);
  return name.empty() || name == "StrictMode" || name == "Suspense" || name == "Fragment";
}

// Whether the `<Navigate>` at `p` is the element of a route declaration
// (a redirect of the route table), looking back over up to four contexts.
bool is_route_element(std::string_view text, size_t p) {
  std::string_view before = text.substr(0, p);
  for (int context = 0; context < 4; ++context) {
    while (!before.empty() && (is_markup_space(before.back()) || before.back() == '(')) before.remove_suffix(1);
    if (before.empty()) return false;
    if (before.ends_with("element={") || before.ends_with("element=") || before.ends_with("element:")) return true;
    if (before.back() != '>') return false;
    const size_t lt = before.rfind('<');
    if (lt == std::string_view::npos) return false;
    std::string_view name = before.substr(lt + 1);
    size_t stop = 0;
    while (stop < name.size() && !is_markup_space(name[stop]) && name[stop] != '/' && name[stop] != '>') ++stop;
    if (!is_wrapper(name.substr(0, stop))) return false;
    before = before.substr(0, lt);
  }
  return false;
}

void link_rules(const ParsedTag& tag, size_t p, std::string_view text, const Ctx& ctx, Emitter& emitter) {
  const size_t dot = tag.name.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? tag.name : tag.name.substr(dot + 1);
  bool next_link = false;
  if (ctx.jsx_links && (last == "Link" || last == "NavLink" || last == "Navigate")) {
    if (last == "Navigate" && is_route_element(text, p)) return;
    if (const AttrVal* to = tag.attr("to")) {
      emitter.site(attr_targets(*to), false, false, p);
    } else if (last == "Link" && !tag.attrs.empty() && ctx.next_link) {
      if (const AttrVal* href = tag.attr("href")) emitter.site(attr_targets(*href), false, false, p);
      next_link = true;
    }
  }
  if (ctx.vue_links && (tag.name == "RouterLink" || tag.name == "router-link")) {
    if (const AttrVal* to = tag.attr("to"))
      emitter.site(attr_targets(*to), false, false, p);
    else
      emitter.site(first_expr(tag, {":to", "v-bind:to"}), false, false, p);
  }
  if (const AttrVal* link = tag.attr("routerLink")) emitter.site(attr_targets(*link), false, false, p);
  if (const AttrVal* bound = tag.attr("[routerLink]")) emitter.site(expr_targets(*bound), false, false, p);
  if (next_link || tag.name == "base" || tag.name == "link" || tag.attrs.empty()) return;
  if (const AttrVal* href = tag.attr("href"))
    emitter.site(attr_targets(*href), true, false, p);
  else
    emitter.site(first_expr(tag, {":href", "v-bind:href", "[href]"}), true, false, p);
}

}  // namespace

std::vector<Target> attr_targets(const AttrVal& value) {
  switch (value.kind) {
    case AttrVal::Kind::Braced: return targets_at(value.text, 0);
    case AttrVal::Kind::Missing: return {};
    case AttrVal::Kind::Quoted:
    case AttrVal::Kind::Bare: return {path_target(value.text)};
  }
  return {};
}

void scan_tags(std::string_view text, const Ctx& ctx, Emitter& emitter) {
  size_t skip = 0;
  for (size_t p = text.find('<'); p != std::string_view::npos; p = text.find('<', p + 1)) {
    if (p < skip) continue;
    auto tag = read_tag(text, p);
    if (!tag) continue;
    skip = tag->end;
    link_rules(*tag, p, text, ctx, emitter);
  }
}

}  // namespace tarv_code_extractors::nav_links
