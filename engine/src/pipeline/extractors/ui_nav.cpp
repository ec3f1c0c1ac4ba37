#include "engine/src/pipeline/extractors/ui_nav.h"

#include <set>
#include <string>
#include <utility>
#include <variant>

#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "engine/src/pipeline/steps/extract.h"
#include "parsers/code/extractors/src/angular/angular.h"
#include "parsers/code/extractors/src/nav_links/nav_links.h"
#include "parsers/code/extractors/src/nav_routes/nav_routes.h"
#include "parsers/code/extractors/src/react/react.h"
#include "parsers/code/extractors/src/vue/vue.h"

namespace tarv_engine::ui_nav {

namespace {

namespace ex = tarv_code_extractors;
using tarv_code_domain::FileParse;

void add_links(NavCounters& c, const ex::nav_links::NavLinkOut& out) {
  c.router += out.router;
  c.href += out.href;
  c.origin += out.origin;
  c.template_links += out.template_;
  c.dynamic_skipped += out.dynamic_skipped;
}

template <typename Item>
void append(std::vector<Item>& into, std::vector<Item>&& from) {
  into.insert(into.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

void add_ui_nodes(FileParse& parse, ex::react::UiNodes&& found, std::string_view emitter) {
  tarv_code_domain::evidence::stamp_missing(found.nodes, emitter);
  append(parse.nodes, std::move(found.nodes));
  extract::merge_nav(parse.nav, found.nav);
}

// A lazy route component is imported from the module its `import()` names,
// as a static import of it would be, so that the route's HANDLED_BY
// reference binds to that module's component, not to a namesake. A name the
// file's own imports already bind is left to them.
void import_lazy_components(FileParse& parse, tarv_core::NodeId module,
                            const std::vector<ex::nav_routes::LazyImport>& lazy) {
  if (lazy.empty()) return;
  const auto q = parse.nav.node_qnames.find(module);
  if (q == parse.nav.node_qnames.end()) return;
  std::set<std::string> bound;
  for (const auto& st : parse.imports) {
    if (const auto* s = std::get_if<tarv_code_domain::ImportTarget::Symbol>(&st.target.v))
      bound.insert(s->alias ? *s->alias : s->name);
    else if (const auto* m = std::get_if<tarv_code_domain::ImportTarget::Module>(&st.target.v); m->alias)
      bound.insert(*m->alias);
  }
  const std::string module_qname(q.text());
  for (const auto& l : lazy) {
    if (bound.contains(l.local)) continue;
    std::optional<std::string> alias;
    if (l.local != l.source.name) alias = l.local;
    parse.imports.push_back(
        {module_qname, tarv_code_domain::ImportTarget::Symbol{l.source.specifier, l.source.name, std::move(alias), 0},
         l.line});
  }
}

}  // namespace

NavCounters& NavCounters::operator+=(const NavCounters& o) {
  router += o.router;
  href += o.href;
  origin += o.origin;
  template_links += o.template_links;
  dynamic_skipped += o.dynamic_skipped;
  marked += o.marked;
  bound += o.bound;
  redirects += o.redirects;
  children += o.children;
  rejected += o.rejected;
  catchall += o.catchall;
  return *this;
}

bool serves_ui_nav(std::string_view lang) {
  return lang == "typescript" || lang == "react" || lang == "vue" || lang == "angular";
}

void apply_ui_nav(FileParse& parse, std::string_view source, std::string_view path, std::string_view lang,
                  tarv_core::NodeId module, tarv_core::RepoId repo, NavCounters& counters) {
  if (!serves_ui_nav(lang)) return;
  ex::nav_routes::NavRouteOut routes = ex::nav_routes::extract_route_tables(source, module, repo);
  counters.marked += routes.marked;
  counters.bound += routes.bound;
  counters.redirects += routes.redirects;
  counters.children += routes.children;
  counters.rejected += routes.rejected;
  counters.catchall += routes.catchall;
  tarv_code_domain::evidence::stamp_missing(routes.nodes, "extractor:nav_routes");
  append(parse.nodes, std::move(routes.nodes));
  append(parse.unresolved, std::move(routes.refs));
  extract::merge_nav(parse.nav, routes.nav);
  import_lazy_components(parse, module, routes.lazy_imports);

  ex::nav_links::NavLinkOut links = ex::nav_links::extract_nav_links(source, lang, module);
  links.template_ = 0;
  add_links(counters, links);
  append(parse.unresolved, std::move(links.refs));

  const auto q = parse.nav.node_qnames.find(module);
  const std::string module_qname = q == parse.nav.node_qnames.end() ? std::string() : std::string(q.text());
  if (lang == "react" || lang == "typescript")
    add_ui_nodes(parse, ex::react::extract_react_nodes(source, module_qname, module, repo), "extractor:react");
  if (lang == "angular" || lang == "typescript")
    add_ui_nodes(parse, ex::angular::extract_angular_nodes(source, module_qname, module, repo),
                 "extractor:angular");
  if (lang == "vue" || lang == "typescript")
    add_ui_nodes(parse, ex::vue::extract_vue_nodes(source, path, module_qname, module, repo), "extractor:vue");
}

std::optional<std::string> template_component(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (!ex::nav_links::is_component_template(name)) return std::nullopt;
  std::string source(path.substr(0, path.size() - 4));
  source += "ts";
  return source;
}

std::optional<FileParse> template_links(std::string_view text, tarv_core::NodeId component_module,
                                        NavCounters& counters) {
  ex::nav_links::NavLinkOut links = ex::nav_links::extract_template_links(text, component_module);
  add_links(counters, links);
  if (links.refs.empty()) return std::nullopt;
  FileParse fp;
  fp.unresolved = std::move(links.refs);
  return fp;
}

uint64_t page_qnamed(const FileParse& parse) {
  uint64_t n = 0;
  for (const auto& [id, kind] : parse.nav.node_kinds) {
    if (kind != tarv_code_domain::node_kind::ROUTE) continue;
    const auto q = parse.nav.node_qnames.find(id);
    n += q != parse.nav.node_qnames.end() && q.text().size() > 4 && q.text().starts_with("page:");
  }
  return n;
}

void report(const NavCounters& c, uint64_t page_qnamed) {
  if (c.router + c.href != 0)
    tarv_core::diag::linef("[nav-links] router={} href={} origin={} template={} dynamic_skipped={}", c.router, c.href,
                           c.origin, c.template_links, c.dynamic_skipped);
  if (c.marked != 0 || page_qnamed != 0 || c.rejected != 0)
    tarv_core::diag::linef(
        "[extract] nav-routes marked: {} (page-qnamed {}) (bound={} redirects={} children={} rejected={} "
        "catchall={})",
        c.marked, page_qnamed, c.bound, c.redirects, c.children, c.rejected, c.catchall);
}

}  // namespace tarv_engine::ui_nav
