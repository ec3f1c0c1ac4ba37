#include "graph/src/resolvers/http_route.h"

#include <algorithm>
#include <tuple>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/origin.h"
#include "code-domain/src/cells/route_method.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/unicode.h"
#include "graph/src/resolvers/http_path.h"
#include "graph/src/resolvers/resolver.h"

namespace tarv_graph::resolvers::http {

namespace ct = tarv_code_domain::cell_type;
namespace nk = tarv_code_domain::node_kind;
using tarv_code_domain::endpoint::split_owner;

namespace {

std::string route_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool is_nav_route(const view::NodeRef& n) {
  return tarv_code_domain::cells::marks_nav_route(n.cells());
}

// Adds `target` under `key`, or raises the confidence of the node's entry.
// True when an entry was added.
bool add_target(RouteMap& map, RouteKey key, const RouteTarget& target) {
  auto& list = map[std::move(key)];
  for (RouteTarget& t : list)
    if (t.node == target.node) {
      t.confidence = stronger(t.confidence, target.confidence);
      return false;
    }
  list.push_back(target);
  return true;
}

// The raw path and whether it is of the "route:" form; none for a 'VERB'
// qname whose path does not start with "/".
struct RouteShape {
  bool path_only = false;
  std::string_view method;  // 'VERB' form only
  std::string_view raw;
};
std::optional<RouteShape> route_shape(std::string_view route) {
  if (route.starts_with("route:")) return RouteShape{true, {}, route.substr(6)};
  size_t sp = route.find(' ');
  if (sp == std::string_view::npos) return std::nullopt;
  std::string_view raw = route.substr(sp + 1);
  if (raw.empty() || raw[0] != '/') return std::nullopt;
  return RouteShape{false, route.substr(0, sp), raw};
}

// A route segment that any one request segment fills: a placeholder, or a
// lone "*" ('/owners/*/pets/{petId}'), which the normal form keeps as written.
bool takes_any(std::string_view seg) { return seg == "{}" || seg == "*"; }

// The routes of the best templates `path` fills under (method, path), or
// none; each node once, the stronger confidence kept.
std::optional<std::vector<RouteTarget>> fill_templates(const TemplateMap& templates, const RouteMap& map,
                                                       const std::string& method, const std::string& path) {
  auto trie = templates.find(method);
  if (trie == templates.end()) return std::nullopt;
  const TemplateTrie& tt = trie->second;
  const std::vector<std::string_view> segs = path_segments(path);
  std::vector<const RouteTemplate*> filled;
  // Most literal segments, then most segments spelled by the template
  // itself, then a whole template before a catch-all.
  using Rank = std::tuple<size_t, size_t, bool>;
  Rank best{};
  auto offer = [&](const RouteTemplate& t, size_t spelled) {
    const Rank rank{t.literals, spelled, t.tail == CatchAll::none};
    if (!filled.empty() && rank < best) return;
    if (filled.empty() || best < rank) filled.clear();
    best = rank;
    filled.push_back(&t);
  };
  std::vector<std::pair<uint32_t, size_t>> stack{{0, 0}};  // (node, segments walked)
  while (!stack.empty()) {
    const auto [at, depth] = stack.back();
    stack.pop_back();
    const TemplateTrie::Node& n = tt.nodes[at];
    // A catch-all takes what is left of the path here; the nonempty kind
    // only when something is.
    for (uint32_t i : n.tails)
      if (tt.templates[i].tail == CatchAll::any || depth < segs.size()) offer(tt.templates[i], depth);
    if (depth == segs.size()) {
      for (uint32_t i : n.ends) offer(tt.templates[i], depth);
      continue;
    }
    if (auto it = n.literal.find(std::string(segs[depth])); it != n.literal.end())
      stack.emplace_back(it->second, depth + 1);
    if (n.placeholder != 0) stack.emplace_back(n.placeholder, depth + 1);
  }
  std::sort(filled.begin(), filled.end(), [](const RouteTemplate* a, const RouteTemplate* b) {
    return std::tie(a->path, a->tail) < std::tie(b->path, b->tail);
  });
  if (filled.empty()) return std::nullopt;
  std::vector<RouteTarget> out;
  for (const RouteTemplate* t : filled) {
    auto it = map.find(RouteKey{method, t->path});
    if (it == map.end()) continue;
    for (const RouteTarget& target : it->second) {
      if (target.catchall != t->tail) continue;
      auto same = std::find_if(out.begin(), out.end(), [&](const RouteTarget& o) { return o.node == target.node; });
      if (same == out.end()) out.push_back(target);
      else same->confidence = stronger(same->confidence, target.confidence);
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Files the template of `path` whose fixed segments are `segs`: a whole
// template ends at their last node, a catch-all one hangs there as a tail.
void add_template(TemplateTrie& trie, std::span<const std::string_view> segs, const std::string& path,
                  size_t literals, CatchAll tail) {
  uint32_t at = 0;
  for (std::string_view seg : segs) {
    const bool any = takes_any(seg);
    uint32_t next = any ? trie.nodes[at].placeholder : 0;
    if (!any)
      if (auto it = trie.nodes[at].literal.find(std::string(seg)); it != trie.nodes[at].literal.end())
        next = it->second;
    if (next == 0) {
      next = static_cast<uint32_t>(trie.nodes.size());
      trie.nodes.emplace_back();
      if (any) trie.nodes[at].placeholder = next;
      else trie.nodes[at].literal.emplace(std::string(seg), next);
    }
    at = next;
  }
  auto& slot = tail == CatchAll::none ? trie.nodes[at].ends : trie.nodes[at].tails;
  slot.push_back(static_cast<uint32_t>(trie.templates.size()));
  trie.templates.push_back(RouteTemplate{path, literals, tail});
}

size_t count_literals(std::span<const std::string_view> segs) {
  return static_cast<size_t>(std::count_if(segs.begin(), segs.end(), [](std::string_view s) { return !takes_any(s); }));
}

// The answer of a probe ladder: the first probe that hits ends it, unless
// a client names a service none of whose routes that probe holds; the first
// hit is then kept while the later probes are tried for one that does.
struct FirstHit {
  explicit FirstHit(std::optional<NamedService> named) : named(named) {}
  // Whether `hits` ends the search; a hit that does not is kept in `found`
  // when it is the first.
  bool ends(std::optional<Hits>& hits) {
    if (!hits) return false;
    if (!named || std::any_of(hits->begin(), hits->end(), [&](const auto& h) { return (*named)(h.first); }))
      return true;
    if (!found) found = std::move(hits);
    return false;
  }
  std::optional<NamedService> named;
  std::optional<Hits> found;
};

}  // namespace

TemplateMap route_templates(const RouteMap& map) {
  TemplateMap out;
  for (const auto& [key, targets] : map) {
    if (targets.empty()) continue;
    const std::vector<std::string_view> segs = path_segments(key.second);
    // A path without a placeholder is found as written; a template without
    // a literal segment would serve every path of its length, or every path.
    bool whole = false, nonempty = false, any = false;
    for (const RouteTarget& t : targets) {
      whole = whole || t.catchall == CatchAll::none;
      nonempty = nonempty || t.catchall == CatchAll::nonempty;
      any = any || t.catchall == CatchAll::any;
    }
    const size_t literals = count_literals(segs);
    if (whole && literals != 0 && literals != segs.size())
      add_template(out[key.first], segs, key.second, literals, CatchAll::none);
    if (segs.empty() || !(nonempty || any)) continue;
    const std::span<const std::string_view> fixed(segs.data(), segs.size() - 1);
    const size_t fixed_literals = count_literals(fixed);
    if (fixed_literals == 0) continue;
    for (CatchAll tail : {CatchAll::nonempty, CatchAll::any})
      if (tail == CatchAll::nonempty ? nonempty : any)
        add_template(out[key.first], fixed, key.second, fixed_literals, tail);
  }
  return out;
}

std::string_view tier_name(MatchTier tier) {
  switch (tier) {
    case MatchTier::exact: return "exact";
    case MatchTier::endpoint_prefix: return "endpoint_prefix";
    case MatchTier::any: return "any";
    case MatchTier::route_prefix: return "route_prefix";
    case MatchTier::base_fold: return "base_fold";
    case MatchTier::suffix: return "suffix";
  }
  return "suffix";
}

Confidence tier_floor(MatchTier tier) {
  switch (tier) {
    case MatchTier::exact:
    case MatchTier::endpoint_prefix:
    case MatchTier::any: return Confidence::Strong;
    case MatchTier::route_prefix:
    case MatchTier::base_fold: return Confidence::Medium;
    case MatchTier::suffix: return Confidence::Weak;
  }
  return Confidence::Weak;
}

void RouteMounts::add(NodeId route, std::string_view prefix, Confidence confidence) {
  auto& list = mounts_[route.value];
  auto [slot, added] = slots_.try_emplace(std::pair{route.value, std::string(prefix)}, list.size());
  if (!added) {
    Confidence& c = list[slot->second].second;
    c = stronger(c, confidence);
    return;
  }
  list.emplace_back(std::string(prefix), confidence);
}

const std::vector<std::pair<std::string, Confidence>>* RouteMounts::of(NodeId route) const {
  auto it = mounts_.find(route.value);
  return it == mounts_.end() ? nullptr : &it->second;
}

void QnameCensus::judge(std::string_view qname, std::optional<std::string_view> path) {
  if (path && !tarv_code_domain::endpoint::is_canonical_http_path(*path)) noncanonical.emplace_back(qname);
}

void HttpMatchStats::count_folds(std::string_view raw_path) {
  std::string_view s = tarv_core::unicode::trim(raw_path);
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find('/', start);
    if (end == std::string_view::npos) end = s.size();
    std::string_view piece = s.substr(start, end - start);
    start = end + 1;
    if (piece.empty() || piece.starts_with(':') || (piece.starts_with('{') && piece.ends_with('}')) ||
        piece.find("${") != std::string_view::npos)
      continue;
    if (auto k = fold_kind(piece)) {
      switch (*k) {
        case FoldKind::angle: ++angle; break;
        case FoldKind::star: ++splat; break;
        case FoldKind::bracket: ++bracket; break;
      }
    }
  }
}

std::optional<std::string> cell_method(const tarv_core::Cell& cell) { return tarv_code_domain::cells::route_verb(cell); }

void push_route(RouteMap& by_path, RouteMap& stripped, std::string_view method, const std::string& path,
                const RouteTarget& target, const std::vector<std::string>& prefixes) {
  std::string m = route_upper(method);
  add_target(by_path, {m, path}, target);
  for (std::string& variant : strip_api_prefixes(path, prefixes)) add_target(stripped, {m, std::move(variant)}, target);
}

RouteIndex build_route_index(const view::GraphsView& view, const std::vector<std::string>& prefixes,
                             const RouteMounts* mounts, HttpMatchStats& stats, const NodesByKind* given) {
  RouteIndex index;
  absl::flat_hash_set<NodeId> seen;
  absl::flat_hash_set<NodeId> mounted_nodes;
  std::optional<NodesByKind> own;
  const NodesByKind& kinds = given_or_own(view, given, own);
  for (size_t r = 0; r < view.graph_count(); ++r) {
    for (uint32_t at : kinds.positions(r, nk::ROUTE)) {
      const view::NodeRef n = view.node_at(r, at);
      const std::optional<std::string_view> q = n.qname_if();
      if (!q) continue;
      const std::string_view qname = *q;
      if (is_nav_route(n)) {
        ++stats.nav_excluded;
        continue;
      }
      const auto split = split_owner(qname);
      const std::string_view route = split.route;
      const bool first = seen.insert(n.id()).second;
      if (first) {
        ++stats.routes;
        ++stats.census.routes;
        std::optional<std::string_view> census_path;
        if (route.starts_with("route:")) {
          stats.census.pathonly.emplace_back(qname);
          census_path = route.substr(6);
        } else if (size_t sp = route.find(' '); sp != std::string_view::npos) {
          census_path = route.substr(sp + 1);
        }
        stats.census.judge(qname, census_path);
      }
      RouteTarget target{split.owner ? index.owners.intern(*split.owner) : std::nullopt, n.id(), view.repo_of(r),
                         false, n.confidence()};
      const std::optional<RouteShape> shape = route_shape(route);
      if (shape)
        if (const auto segs = path_segments(tarv_core::unicode::trim(shape->raw)); !segs.empty())
          target.catchall = catchall_of(segs.back());
      std::vector<std::string> methods;
      if (shape && shape->path_only) {
        for (const tarv_core::Cell& c : n.cells())
          if (c.cell_type == ct::ROUTE_METHOD)
            if (auto m = cell_method(c)) methods.push_back(std::move(*m));
      } else if (shape) {
        methods.emplace_back(shape->method);
      }
      if (shape) {
        const std::string path = normalise_http_path(shape->raw);
        for (const std::string& m : methods) push_route(index.by_path, index.stripped, m, path, target, prefixes);
      }
      if (first) {
        if (split.owner) ++stats.owner_routes;
        if (shape) stats.count_folds(shape->raw);
      }
      const auto* node_mounts = mounts ? mounts->of(n.id()) : nullptr;
      if (node_mounts == nullptr || !shape) continue;
      uint64_t added = 0;
      for (const auto& [prefix, mount_conf] : *node_mounts) {
        const std::string path = normalise_http_path(prefix + "/" + std::string(shape->raw));
        RouteTarget mt = target;
        mt.mounted = true;
        mt.confidence = weaker(n.confidence(), mount_conf);
        for (const std::string& m : methods)
          if (add_target(index.by_path, {route_upper(m), path}, mt)) ++added;
      }
      stats.mount_keys += added;
      if (added != 0 && mounted_nodes.insert(n.id()).second) ++stats.mount_routes;
    }
  }
  return index;
}

std::optional<Hits> lookup_direct(const RouteMap& by_path, const RouteMap& stripped, std::string_view method,
                                  const std::string& path, const std::vector<std::string>& prefixes,
                                  std::optional<NamedService> named) {
  const std::string m = route_upper(method);
  const std::vector<std::string> variants = strip_api_prefixes(path, prefixes);
  auto probe = [](const RouteMap& map, const std::string& mm, const std::string& p, MatchTier tier) -> std::optional<Hits> {
    auto it = map.find(RouteKey{mm, p});
    if (it == map.end() || it->second.empty()) return std::nullopt;
    Hits hits;
    hits.reserve(it->second.size());
    for (const RouteTarget& t : it->second) hits.emplace_back(t, tier);
    return hits;
  };
  struct Step {
    const RouteMap* map;
    std::string_view method;
    bool stripped_path;
    MatchTier tier;
  };
  static const std::string kAny = "ANY";
  const Step steps[] = {
      {&by_path, m, false, MatchTier::exact},           {&by_path, m, true, MatchTier::endpoint_prefix},
      {&by_path, kAny, false, MatchTier::any},          {&by_path, kAny, true, MatchTier::any},
      {&stripped, m, false, MatchTier::route_prefix},   {&stripped, m, true, MatchTier::route_prefix},
      {&stripped, kAny, false, MatchTier::route_prefix}, {&stripped, kAny, true, MatchTier::route_prefix},
  };
  FirstHit first(named);
  for (const Step& s : steps) {
    const std::string sm(s.method);
    if (!s.stripped_path) {
      if (auto h = probe(*s.map, sm, path, s.tier); first.ends(h)) return h;
    } else {
      for (const std::string& v : variants)
        if (auto h = probe(*s.map, sm, v, s.tier); first.ends(h)) return h;
    }
  }
  return std::move(first.found);
}

std::vector<EndpointNode> collect_endpoints(const view::GraphsView& view, const NodesByKind* kinds) {
  std::vector<EndpointNode> out;
  absl::flat_hash_map<NodeId, size_t> at;
  for_each_of_kind(view, kinds, nk::ENDPOINT, [&](size_t, const view::NodeRef& n) {
    if (auto it = at.find(n.id()); it != at.end()) {
      EndpointNode& e = out[it->second];
      e.confidence = stronger(e.confidence, n.confidence());
      for (const tarv_core::Cell& c : n.cells()) e.cells.push_back(&c);
      return;
    }
    const std::optional<std::string_view> q = n.qname_if();
    if (!q) return;
    EndpointNode e{{}, std::string(*q), n.id(), n.confidence()};
    for (const tarv_core::Cell& c : n.cells()) e.cells.push_back(&c);
    at.emplace(n.id(), out.size());
    out.push_back(std::move(e));
  });
  return out;
}

HttpRouteMatcher::HttpRouteMatcher(const view::GraphsView& view) : prefixes_(api_prefixes()) {
  HttpMatchStats scratch;
  RouteIndex index = build_route_index(view, prefixes_, nullptr, scratch);
  by_path_ = std::move(index.by_path);
  stripped_ = std::move(index.stripped);
  by_path_templates_ = route_templates(by_path_);
  stripped_templates_ = route_templates(stripped_);
}

std::optional<Hits> lookup_templates(const RouteMap& by_path, const RouteMap& stripped,
                                    const TemplateMap& by_path_templates, const TemplateMap& stripped_templates,
                                    std::string_view method, const std::string& path,
                                    const std::vector<std::string>& prefixes, std::optional<NamedService> named) {
  const std::string m = route_upper(method);
  const std::vector<std::string> variants = strip_api_prefixes(path, prefixes);
  static const std::string kAny = "ANY";
  struct Step {
    bool stripped_map;
    const std::string* method;
    bool stripped_path;
    MatchTier tier;
  };
  const Step steps[] = {
      {false, &m, false, MatchTier::exact},           {false, &m, true, MatchTier::endpoint_prefix},
      {false, &kAny, false, MatchTier::any},          {false, &kAny, true, MatchTier::any},
      {true, &m, false, MatchTier::route_prefix},     {true, &m, true, MatchTier::route_prefix},
      {true, &kAny, false, MatchTier::route_prefix},  {true, &kAny, true, MatchTier::route_prefix},
  };
  FirstHit first(named);
  for (const Step& s : steps) {
    const TemplateMap& templates = s.stripped_map ? stripped_templates : by_path_templates;
    const RouteMap& map = s.stripped_map ? stripped : by_path;
    auto probe = [&](const std::string& p) -> std::optional<Hits> {
      auto found = fill_templates(templates, map, *s.method, p);
      if (!found) return std::nullopt;
      Hits hits;
      for (const RouteTarget& t : *found) hits.emplace_back(t, s.tier);
      return hits;
    };
    if (!s.stripped_path) {
      if (auto h = probe(path); first.ends(h)) return h;
    } else {
      for (const std::string& v : variants)
        if (auto h = probe(v); first.ends(h)) return h;
    }
  }
  return std::move(first.found);
}

std::vector<RouteHit> HttpRouteMatcher::lookup(std::string_view method, std::string_view path) const {
  std::vector<RouteHit> out;
  const std::string normal = normalise_http_path(path);
  if (auto hits = lookup_direct(by_path_, stripped_, method, normal, prefixes_)) {
    for (const auto& [t, tier] : *hits)
      out.push_back({std::string(tier_name(tier)), t.node, weaker(t.confidence, tier_floor(tier)), tier == MatchTier::exact});
    return out;
  }
  if (auto hits = lookup_templates(by_path_, stripped_, by_path_templates_, stripped_templates_, method, normal,
                                   prefixes_))
    for (const auto& [t, tier] : *hits)
      out.push_back({std::string(tier_name(tier)), t.node,
                     weaker(weaker(t.confidence, tier_floor(tier)), Confidence::Medium), false});
  return out;
}

}  // namespace tarv_graph::resolvers::http
