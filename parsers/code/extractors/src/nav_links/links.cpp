#include <algorithm>
#include <array>

#include "core/src/unicode.h"
#include "parsers/code/extractors/src/nav_links/nav_links.h"

namespace tarv_code_extractors::nav_links {

namespace {

using tarv_core::unicode::trim_end;
using tarv_core::unicode::trim_start;

constexpr std::array<std::string_view, 10> kRouterMarkers{
    "@angular/router", "routerLink", "react-router", "next/link", "next/router",
    "next/navigation", "vue-router", "$router",      "<router-link", "<RouterLink"};
constexpr std::string_view kOriginMarker = "location.origin";

constexpr std::array<std::string_view, 13> kHttpCallees{"ky",      "get",       "put",        "post",       "head",
                                                        "fetch",   "patch",     "axios",      "delete",     "request",
                                                        "WebSocket", "sendBeacon", "EventSource"};

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

// The identifier run that ends at the end of `text`.
std::string_view trailing_ident(std::string_view text) {
  size_t start = text.size();
  while (start > 0 && is_ident_byte(text[start - 1])) --start;
  return text.substr(start);
}

// The name a declaration ending at the end of `text` binds: the identifier
// there, or, when that is the dotted type of an annotation
// (`navigate: NavigateFunction`), the identifier before the `:`.
std::string_view typed_name(std::string_view text) {
  const std::string_view name = trailing_ident(text);
  std::string_view rest = text.substr(0, text.size() - name.size());
  while (!name.empty() && rest.ends_with('.')) {
    rest.remove_suffix(1);
    const std::string_view qualifier = trailing_ident(rest);
    if (qualifier.empty()) return name;
    rest.remove_suffix(qualifier.size());
  }
  rest = trim_end(rest);
  if (name.empty() || !rest.ends_with(':')) return name;
  const std::string_view declared = trailing_ident(trim_end(rest.substr(0, rest.size() - 1)));
  return declared.empty() ? name : declared;
}

Ctx router_context(std::string_view masked, std::string_view language) {
  Ctx ctx;
  if (language == "angular") return ctx;
  ctx.jsx_links = true;
  ctx.vue_links = true;
  ctx.next_link = contains(masked, "next/link");
  ctx.next_navigation = contains(masked, "next/navigation");
  if (contains(masked, "next/router") || contains(masked, "next/navigation") || contains(masked, "vue-router")) {
    ctx.of("router");
    ctx.of("Router");
    for (const std::string& name : bindings_of(masked, "useRouter(")) ctx.of(name);
  }
  if (contains(masked, "$router")) ctx.of("$router");
  if (contains(masked, "react-router")) {
    ctx.of("history");
    for (const std::string& name : bindings_of(masked, "useHistory(")) ctx.of(name);
    ctx.navigate_fns = bindings_of(masked, "useNavigate(");
  }
  return ctx;
}

template <typename Visit>
void each_member(std::string_view text, std::string_view needle, Visit&& visit) {
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
    if (at == 0 || !is_ident_byte(text[at - 1])) visit(at);
}

void location_sites(std::string_view text, Emitter& emitter) {
  constexpr std::string_view kHref = "location.href";
  each_member(text, kHref, [&](size_t at) {
    const std::string_view after = trim_start(text.substr(at + kHref.size()));
    if (!after.starts_with('=') || after.starts_with("==")) return;
    const size_t eq = text.size() - after.size();
    if (auto expr = read_expr(text, text.size(), eq + 1)) emitter.site(targets_at(*expr, 0), true, false, at);
  });
  for (std::string_view call : {std::string_view("location.assign("), std::string_view("location.replace(")}) {
    each_member(text, call, [&](size_t at) {
      if (auto arg = first_arg(text, at + call.size())) emitter.site(targets_at(*arg, 0), true, false, at);
    });
  }
}

void origin_template(std::string_view text, size_t m, size_t start, Emitter& emitter) {
  const std::string_view after = trim_start(text.substr(m + kOriginMarker.size()));
  const size_t backquote = start - 3;
  if (!after.starts_with('}') || in_http_call(text, backquote)) return;
  const size_t brace = text.size() - after.size();
  const size_t wend = tarv_core::unicode::floor_char_boundary(text, std::min(text.size(), backquote + kExprWindow));
  const size_t close = skip_lit(text, wend, backquote, 0);
  if (close <= brace + 1 || close > wend || text[close - 1] != '`') return;
  origin_site(text.substr(brace + 1, close - 1 - (brace + 1)), m, emitter);
}

void origin_concat(std::string_view text, size_t m, size_t start, Emitter& emitter) {
  const std::string_view after = trim_start(text.substr(m + kOriginMarker.size()));
  if (!after.starts_with('+') || in_http_call(text, start)) return;
  auto expr = read_expr(text, text.size(), start);
  if (!expr) return;
  const std::vector<std::string_view> pieces = split_top(*expr, '+');
  std::string rest;
  if (pieces.size() >= 2) {
    for (size_t i = 1; i < pieces.size(); ++i) {
      const std::string_view p = tarv_core::unicode::trim(pieces[i]);
      if (auto content = complete_literal(p))
        rest += *content;
      else
        rest += kRuntimePart;
    }
  }
  origin_site(rest, m, emitter);
}

void origin_sites(std::string_view text, Emitter& emitter) {
  // The start of the member chain the previous occurrence stands in: an
  // occurrence whose chain reaches back to that one shares its start, so a
  // long chain is walked once, not once for each occurrence in it.
  size_t prev_m = std::string_view::npos, prev_start = 0;
  for (size_t m = text.find(kOriginMarker); m != std::string_view::npos;
       m = text.find(kOriginMarker, m + kOriginMarker.size())) {
    size_t start = m;
    while (start > 0 && (is_ident_byte(text[start - 1]) || text[start - 1] == '.')) {
      if (start == prev_m) {
        start = prev_start;
        break;
      }
      --start;
    }
    prev_m = m;
    prev_start = start;
    const size_t after = m + kOriginMarker.size();
    if (after < text.size() && is_ident_byte(text[after])) continue;
    if (start >= 3 && text.substr(start - 3, 3) == "`${")
      origin_template(text, m, start, emitter);
    else
      origin_concat(text, m, start, emitter);
  }
}

}  // namespace

std::vector<std::string> bindings_of(std::string_view text, std::string_view needle) {
  std::vector<std::string> names;
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
    if (at > 0 && (is_ident_byte(text[at - 1]) || text[at - 1] == '.')) continue;
    std::string_view before = trim_end(text.substr(0, at));
    if (!before.ends_with('=')) continue;
    before.remove_suffix(1);
    if (!before.empty() && (before.back() == '<' || before.back() == '=' || before.back() == '!' ||
                            before.back() == '>'))
      continue;
    std::string_view name = typed_name(trim_end(before));
    if (name.empty()) continue;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
  }
  return names;
}

bool in_http_call(std::string_view text, size_t pos) {
  std::string_view before = trim_end(text.substr(0, std::min(pos, text.size())));
  if (!before.ends_with('(')) return false;
  before.remove_suffix(1);
  const std::string_view callee = trailing_ident(trim_end(before));
  return std::find(kHttpCallees.begin(), kHttpCallees.end(), callee) != kHttpCallees.end();
}

void origin_site(std::string_view rest, size_t pos, Emitter& emitter) {
  if (rest.empty()) return;
  if (rest.starts_with('/') && !rest.starts_with("//"))
    emitter.site({path_target(rest)}, false, true, pos);
  else if (rest.starts_with("${"))
    emitter.site({Target::Dynamic()}, false, true, pos);
}

NavLinkOut extract_nav_links(std::string_view text, std::string_view language, tarv_core::NodeId module) {
  const bool router = std::any_of(kRouterMarkers.begin(), kRouterMarkers.end(),
                                  [&](std::string_view m) { return contains(text, m); });
  const bool origin = contains(text, kOriginMarker);
  if (!router && !origin) return {};
  const Masked masked = mask_comments(text, true);
  const std::string_view code = masked.view();
  Emitter emitter(code, module);
  if (router) {
    const Ctx ctx = router_context(code, language);
    scan_calls(code, ctx, emitter);
    scan_tags(code, ctx, emitter);
    location_sites(code, emitter);
  }
  if (origin) origin_sites(code, emitter);
  return emitter.take();
}

bool is_component_template(std::string_view file_name) {
  return file_name.size() > 15 && file_name.ends_with(".component.html");
}

NavLinkOut extract_template_links(std::string_view text, tarv_core::NodeId module) {
  const Masked masked = mask_comments(text, false);
  const std::string_view markup = masked.view();
  Emitter emitter(markup, module);
  const Ctx none;
  scan_calls(markup, none, emitter);
  scan_tags(markup, none, emitter);
  NavLinkOut out = emitter.take();
  out.template_ = out.refs.size();
  return out;
}

}  // namespace tarv_code_extractors::nav_links
