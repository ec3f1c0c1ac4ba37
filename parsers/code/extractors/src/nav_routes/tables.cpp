#include <algorithm>
#include <map>
#include <set>

#include "code-domain/src/naming/naming.h"
#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/kit/nav_targets.h"
#include "parsers/code/extractors/src/nav_routes/nav_routes.h"
#include "parsers/code/extractors/src/nav_routes/readers.h"
#include "parsers/code/extractors/src/nav_routes/scan.h"

namespace tarv_code_extractors::nav_routes {

namespace {

// An object accepted as a route.
struct Found {
  std::optional<std::pair<size_t, size_t>> children;  // value span of `children`
  std::optional<std::string> literal;                 // none: an index route
  std::optional<std::string> handler;
  std::optional<LazySource> lazy;               // the module a lazy handler comes from
  std::optional<std::string> redirect;          // `redirect` / `redirectTo`
  std::optional<std::string> element_redirect;  // `<Navigate to>` of `element`
  size_t start = 0, end = 0;
  std::optional<std::string> path;  // composed, when acceptable
};

struct Counts {
  uint64_t children = 0;
  uint64_t rejected = 0;
};

bool has_route_key(const Obj& o) {
  return std::any_of(o.keys.begin(), o.keys.end(), [](const Key& k) {
    return tarv_core::ascii::is_one_of(k.name, {"element", "children", "redirect", "component", "Component",
                                                "components", "redirectTo", "loadChildren", "loadComponent",
                                                "index", "lazy"});
  });
}

// A key's value, cut to the value window; empty when the span does not
// start and end on character boundaries.
std::string_view value_of(std::string_view text, const Key& k) {
  if (k.end < k.start || k.end > text.size() || !tarv_core::unicode::is_char_boundary(text, k.start) ||
      !tarv_core::unicode::is_char_boundary(text, k.end))
    return {};
  return capped(text.substr(k.start, k.end - k.start), kValueWindow);
}

std::optional<RouteHandler> handler_of_component(std::string_view value) {
  if (auto id = ident_path(value)) return RouteHandler{std::string(*id), std::nullopt};
  if (value.find("import(") != std::string_view::npos) return lazy_import(value);
  return std::nullopt;
}

// The default view of a route with named views (`components: { default:
// Home, Sidebar }`): the component of its `default` entry.
std::optional<RouteHandler> handler_of_views(std::string_view value) {
  const std::string_view v = tarv_core::unicode::trim(value);
  if (v.size() < 2 || v.front() != '{' || v.back() != '}') return std::nullopt;
  auto view = nav_links::property_value(v.substr(1, v.size() - 2), {"default"});
  if (!view) return std::nullopt;
  return handler_of_component(*view);
}

// Sets the handler of a route, with the module a lazy one comes from.
template <typename Route>
void set_handler(Route& r, std::optional<RouteHandler> h) {
  if (!h) return;
  r.handler = std::move(h->handler);
  r.lazy = std::move(h->source);
}

std::optional<Found> accept(std::string_view text, const Obj& o, Counts& counts) {
  Found f;
  f.start = o.start;
  f.end = o.end;
  const bool route_key = has_route_key(o);
  if (const Key* path = o.key("path")) {
    auto lit = literal(value_of(text, *path));
    if (!lit) return std::nullopt;
    if (!route_key || lit->find("${") != std::string_view::npos) {
      ++counts.rejected;
      return std::nullopt;
    }
    f.literal = std::string(*lit);
  } else {
    const Key* index = o.key("index");
    const bool renders = o.key("element") || o.key("Component") || o.key("component") || o.key("lazy");
    if (!index || tarv_core::unicode::trim(value_of(text, *index)) != "true" || !renders) return std::nullopt;
  }
  if (const Key* children = o.key("children")) f.children = std::make_pair(children->start, children->end);
  for (const Key& k : o.keys) {
    const std::string_view v = value_of(text, k);
    if (k.name == "element") {
      const Element e = jsx_element(v);
      if (const auto* c = std::get_if<ElementComponent>(&e); c && !f.handler) f.handler = c->name;
      if (const auto* r = std::get_if<ElementRedirect>(&e)) f.element_redirect = r->to;
    } else if (k.name == "redirect" || k.name == "redirectTo") {
      if (auto lit = literal(v)) f.redirect = std::string(*lit);
    } else if ((k.name == "component" || k.name == "Component") && !f.handler) {
      set_handler(f, handler_of_component(v));
    } else if (k.name == "components" && !f.handler) {
      set_handler(f, handler_of_views(v));
    } else if ((k.name == "lazy" || k.name == "loadComponent") && !f.handler) {
      set_handler(f, lazy_import(v));
    }
  }
  return f;
}

// Nests the accepted objects by their `children` spans and composes paths.
void compose_objects(std::string_view text, std::vector<Found>& found, Counts& counts,
                     std::vector<RouteRecord>& out) {
  // The records still open enclose one another, each inside one value of
  // the one below it, so whether a record's `children` hold what lies above
  // it is known when the next one is pushed. `below` holds, for each open
  // record, the parent of what lies inside it but outside its own children:
  // the parent is then found at once, not by a walk down a deep stack.
  auto parents_of = [](const Found& s, const Found& f) {
    return s.children && s.children->first <= f.start && f.end < s.children->second && s.path;
  };
  std::vector<size_t> stack;
  std::vector<const Found*> below;
  for (size_t i = 0; i < found.size(); ++i) {
    Found& f = found[i];
    while (!stack.empty() && found[stack.back()].end < f.start) {
      stack.pop_back();
      below.pop_back();
    }
    const Found* parent = nullptr;
    if (!stack.empty()) parent = parents_of(found[stack.back()], f) ? &found[stack.back()] : below.back();
    below.push_back(parent);
    stack.push_back(i);
    const std::optional<std::string> parent_path = parent ? parent->path : std::nullopt;
    const std::string composed = f.literal ? compose(parent_path, *f.literal) : normalize(parent_path.value_or(""));
    if (!is_route_path(composed)) {
      ++counts.rejected;
      continue;
    }
    f.path = composed;
    if (parent && (!f.literal || f.literal->empty() || f.literal->front() != '/')) ++counts.children;
    RouteRecord r;
    r.path = composed;
    r.handler = f.handler;
    r.lazy = f.lazy;
    if (f.redirect) r.redirect = absolute_link(parent_path.value_or(""), *f.redirect);
    if (!r.redirect && f.element_redirect) r.redirect = absolute_link(composed, *f.element_redirect);
    r.catchall = is_catchall(composed);
    r.line = tarv_code_domain::line_of(text, f.start);
    out.push_back(std::move(r));
  }
}

// An attribute of a `<Route>` tag: trimmed, braces removed.
std::optional<std::string_view> route_attr(const Tag& tag, std::string_view name) {
  const auto* v = tag.attr(name);
  if (!v || !*v) return std::nullopt;
  return unbraced(**v);
}

bool followed_by_ident(std::string_view text, size_t at) { return at < text.size() && is_ident_byte(text[at]); }

void jsx_routes(std::string_view source, Counts& counts, std::vector<RouteRecord>& out) {
  if (source.find("<Route") == std::string_view::npos) return;
  // Commented-out elements (`{/* <Route ... /> */}`, `// <Route ...>`) are
  // read as blanks; the masked text keeps every offset and line feed.
  const nav_links::Masked masked = nav_links::mask_comments(source, true);
  const std::string_view text = masked.view();
  std::vector<std::string> paths;
  size_t from = 0;
  for (size_t lt = text.find('<', from); lt != std::string_view::npos; lt = text.find('<', from)) {
    from = lt + 1;
    const std::string_view rest = text.substr(lt);
    if (rest.starts_with("</Route") && !followed_by_ident(text, lt + 7)) {
      if (!paths.empty()) paths.pop_back();
      continue;
    }
    if (!rest.starts_with("<Route") || followed_by_ident(text, lt + 6) || (lt > 0 && is_ident_byte(text[lt - 1])))
      continue;
    auto tag = parse_tag(text, lt);
    if (!tag) continue;
    from = tag->end;
    const std::optional<std::string> parent = paths.empty() ? std::nullopt : std::optional(paths.back());
    std::optional<std::string_view> lit;
    if (auto p = route_attr(*tag, "path")) lit = literal(*p);
    const auto* index_attr = tag->attr("index");
    const bool index = index_attr && (!*index_attr || unbraced(**index_attr) == "true");

    std::optional<std::string> route;
    if (lit) {
      std::string composed = compose(parent, *lit);
      if (!is_route_path(composed)) {
        ++counts.rejected;
      } else {
        if (parent && (lit->empty() || lit->front() != '/')) ++counts.children;
        route = std::move(composed);
      }
    } else if (index) {
      route = normalize(parent.value_or(""));
      if (parent) ++counts.children;
    }
    if (route) {
      RouteRecord r;
      r.path = *route;
      r.catchall = is_catchall(*route);
      r.line = tarv_code_domain::line_of(source, lt);
      if (auto element = route_attr(*tag, "element")) {
        const Element e = jsx_element(*element);
        if (const auto* c = std::get_if<ElementComponent>(&e)) r.handler = c->name;
        if (const auto* d = std::get_if<ElementRedirect>(&e)) r.redirect = absolute_link(*route, d->to);
      }
      if (!r.handler)
        if (auto v = route_attr(*tag, "Component"))
          if (auto id = ident_path(*v)) r.handler = std::string(*id);
      if (!r.handler)
        if (auto v = route_attr(*tag, "component"))
          if (auto id = ident_path(*v)) r.handler = std::string(*id);
      if (!r.handler)
        if (auto v = route_attr(*tag, "lazy")) set_handler(r, lazy_import(*v));
      out.push_back(std::move(r));
    }
    if (!tag->self_closing) paths.push_back(route ? *route : normalize(parent.value_or("")));
  }
}

// Lazy components named alike but imported from different modules (two
// views/Users.vue in different directories) are told apart by naming each
// after its specifier, so each route binds through its own import.
void name_lazy_handlers(std::vector<RouteRecord>& records) {
  std::map<std::string, std::set<std::string>> specifiers;
  for (const RouteRecord& r : records)
    if (r.handler && r.lazy) specifiers[*r.handler].insert(r.lazy->specifier);
  for (RouteRecord& r : records)
    if (r.handler && r.lazy && specifiers[*r.handler].size() > 1) r.handler = r.lazy->specifier;
}

}  // namespace

NavRouteOut extract_route_tables(std::string_view text, tarv_core::NodeId module, tarv_core::RepoId repo) {
  Counts counts;
  std::vector<Found> found;
  for (const Obj& o : scan_route_records(text))
    if (auto f = accept(text, o, counts)) found.push_back(std::move(*f));
  std::vector<RouteRecord> records;
  compose_objects(text, found, counts, records);
  jsx_routes(text, counts, records);
  name_lazy_handlers(records);
  NavRouteOut out = emit_nav_routes(records, module, repo);
  out.children = counts.children;
  out.rejected = counts.rejected;
  return out;
}

}  // namespace tarv_code_extractors::nav_routes
