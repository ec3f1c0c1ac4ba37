#include "parsers/code/extractors/src/nav_links/sites.h"

#include <algorithm>
#include <limits>

#include "code-domain/src/edge_category.h"
#include "core/src/unicode.h"

namespace tarv_code_extractors::nav_links {

void Ctx::of(std::string_view name) {
  if (std::find(routers.begin(), routers.end(), name) == routers.end()) routers.emplace_back(name);
}

Emitter::Emitter(std::string_view text, tarv_core::NodeId module) : module_(module) {
  for (size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1)) line_breaks_.push_back(i);
}

void Emitter::site(const std::vector<Target>& targets, bool href, bool origin, size_t pos) {
  if (targets.empty()) return;
  const size_t below = static_cast<size_t>(std::lower_bound(line_breaks_.begin(), line_breaks_.end(), pos) -
                                           line_breaks_.begin());
  const uint32_t line = static_cast<uint32_t>(std::min<size_t>(below, std::numeric_limits<uint32_t>::max()));
  bool any_path = false, any_dynamic = false;
  for (const Target& t : targets) {
    if (t.kind == Target::Kind::Dynamic) any_dynamic = true;
    if (t.kind != Target::Kind::Path) continue;
    any_path = true;
    std::string name = href ? "href:" + t.path : t.path;
    if (!seen_.insert(name).second) continue;
    out_.refs.push_back(tarv_code_domain::UnresolvedRef{module_, module_,
                                                        tarv_code_domain::CallQualifier::Bare{std::move(name)},
                                                        tarv_code_domain::edge_category::NAVIGATES_TO, line});
    if (href) {
      ++out_.href;
    } else {
      ++out_.router;
      if (origin) ++out_.origin;
    }
  }
  if (!any_path && any_dynamic) ++out_.dynamic_skipped;
}

std::optional<std::string_view> first_arg(std::string_view text, size_t start) {
  const size_t n = text.size();
  if (start >= n) return std::string_view();
  const size_t limit = start + kExprWindow;
  // A literal is read no further than the window: one that runs past it
  // drops the site all the same, and reading it to the end of the text
  // would cost the rest of the text for every site.
  const size_t lit_end = std::min(n, limit);
  int depth = 0;
  size_t i = start;
  while (i < n) {
    if (i >= limit) return std::nullopt;
    const char c = text[i];
    if (is_quote(c)) {
      i = skip_lit(text, lit_end, i, 0);
      continue;
    }
    if (is_opener(c)) {
      ++depth;
    } else if (is_closer(c)) {
      if (depth == 0) break;
      --depth;
    } else if (c == ',' && depth == 0) {
      break;
    }
    ++i;
  }
  return tarv_core::unicode::trim(text.substr(start, std::min(i, n) - start));
}

namespace {

// Every non-overlapping occurrence of `needle`, left to right.
template <typename Visit>
void each_occurrence(std::string_view text, std::string_view needle, Visit&& visit) {
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
    visit(at);
}

void call_site(std::string_view text, size_t arg_start, size_t pos, Emitter& emitter) {
  if (auto arg = first_arg(text, arg_start)) emitter.site(targets_at(*arg, 0), false, false, pos);
}

void bare_calls(std::string_view text, const Ctx& ctx, Emitter& emitter) {
  std::vector<std::string_view> names(ctx.navigate_fns.begin(), ctx.navigate_fns.end());
  if (ctx.next_navigation) {
    names.emplace_back("redirect");
    names.emplace_back("permanentRedirect");
  }
  for (std::string_view name : names) {
    const std::string needle = std::string(name) + "(";
    each_occurrence(text, needle, [&](size_t at) {
      if (at > 0 && (is_ident_byte(text[at - 1]) || text[at - 1] == '.')) return;
      if (tarv_core::unicode::trim_end(text.substr(0, at)).ends_with("function")) return;
      const size_t arg = at + needle.size();
      call_site(text, arg, arg, emitter);
    });
  }
}

}  // namespace

void scan_calls(std::string_view text, const Ctx& ctx, Emitter& emitter) {
  for (std::string_view needle : {std::string_view(".navigate("), std::string_view(".navigateByUrl(")})
    each_occurrence(text, needle, [&](size_t at) { call_site(text, at + needle.size(), at, emitter); });
  bare_calls(text, ctx, emitter);
  for (const std::string& router : ctx.routers) {
    for (std::string_view method : {std::string_view(".push("), std::string_view(".replace(")}) {
      const std::string needle = router + std::string(method);
      each_occurrence(text, needle, [&](size_t at) {
        if (at > 0 && is_ident_byte(text[at - 1])) return;
        call_site(text, at + needle.size(), at, emitter);
      });
    }
  }
}

}  // namespace tarv_code_extractors::nav_links
