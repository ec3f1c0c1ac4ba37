#include "graph/src/bind/django_urls.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "graph/src/imports.h"
#include "graph/src/types.h"

namespace tarv_graph::django_urls {

namespace nk = tarv_code_domain::node_kind;
namespace ep = tarv_code_domain::endpoint;
using tarv_code_domain::FileParse;
using tarv_code_domain::Mount;
using tarv_code_domain::NavFact;
using tarv_core::NodeId;

namespace {

// The verb the parser gives every Django pattern.
constexpr std::string_view kVerb = "ANY";

struct Include {
  size_t from, to;  // parses of the including and the included module
  std::string prefix;
};

// The MODULE node of a parse (the first node, as the parsers place it).
std::optional<NodeId> module_node(const FileParse& p) {
  for (const auto& n : p.nodes) {
    auto k = p.nav.node_kinds.find(n.id);
    if (k != p.nav.node_kinds.end() && k->second == nk::MODULE) return n.id;
  }
  return std::nullopt;
}

// `fn(parse, module qname, mount)` for each mount the parses record on
// their modules, in parse order.
template <typename Fn>
void for_module_mounts(const std::vector<FileParse>& parses, Fn&& fn) {
  for (size_t i = 0; i < parses.size(); ++i) {
    const auto& nav = parses[i].nav;
    if (nav.facts.empty()) continue;
    std::optional<NodeId> module = module_node(parses[i]);
    if (!module) continue;
    auto facts = nav.facts.find(*module);
    auto qname = nav.node_qnames.find(*module);
    if (facts == nav.facts.end() || qname == nav.node_qnames.end()) continue;
    for (const auto& f : facts->second)
      if (const auto* m = std::get_if<NavFact::FieldMount>(&f.v)) fn(i, qname.text(), *m);
  }
}

// The parse of the module each path names, written in the module of the
// path's importer; none where no parse is that module.
std::vector<std::optional<size_t>> parses_at(const std::vector<FileParse>& parses,
                                             std::span<const imports::PythonModulePath> paths) {
  types::RepoGraph table;
  absl::flat_hash_map<NodeId, size_t> parse_of;
  for (size_t i = 0; i < parses.size(); ++i) {
    std::optional<NodeId> module = module_node(parses[i]);
    if (!module) continue;
    auto qname = parses[i].nav.node_qnames.find(*module);
    if (qname == parses[i].nav.node_qnames.end()) continue;
    if (table.symbols.modules.try_emplace(std::string(qname.text()), *module).second) parse_of.try_emplace(*module, i);
  }
  std::vector<std::optional<size_t>> out;
  out.reserve(paths.size());
  for (const std::optional<NodeId>& m : imports::python_modules_at(table, paths)) {
    auto p = m ? parse_of.find(*m) : parse_of.end();
    out.push_back(p == parse_of.end() ? std::nullopt : std::optional<size_t>(p->second));
  }
  return out;
}

// Every include the parses record, bound to the parse of the module it
// names; counted in `stats`.
std::vector<Include> bound_includes(const std::vector<FileParse>& parses, Stats& stats) {
  struct Written {
    size_t from;
    std::string_view importer, target, prefix;
  };
  std::vector<Written> written;
  for_module_mounts(parses, [&](size_t i, std::string_view qname, const NavFact::FieldMount& m) {
    if (m.field != kUrlPatterns) return;
    if (const auto* lit = std::get_if<Mount::Literal>(&m.mount.v)) written.push_back({i, qname, m.owner, lit->prefix});
  });
  std::vector<Include> out;
  if (written.empty()) return out;
  stats.includes = written.size();
  std::vector<imports::PythonModulePath> paths;
  paths.reserve(written.size());
  for (const auto& w : written) paths.push_back({w.importer, w.target});
  const std::vector<std::optional<size_t>> found = parses_at(parses, paths);
  for (size_t k = 0; k < written.size(); ++k) {
    // A module that includes itself would serve an endless tree of paths.
    if (!found[k] || *found[k] == written[k].from) {
      ++stats.unbound;
      continue;
    }
    out.push_back({written[k].from, *found[k], std::string(written[k].prefix)});
  }
  return out;
}

// The prefixes each included module is served under: those of the
// including module (none of its own when nothing includes it) joined with
// the include's own. Rounds run until nothing changes, at most
// `kMaxRounds`, each module keeping at most `kMaxPrefixes`.
std::map<size_t, std::set<std::string>> settle(const std::vector<Include>& includes) {
  absl::flat_hash_set<size_t> included;
  for (const auto& inc : includes) included.insert(inc.to);
  std::map<size_t, std::set<std::string>> prefixes;
  for (size_t round = 0; round < kMaxRounds; ++round) {
    bool changed = false;
    for (const auto& inc : includes) {
      std::vector<std::string> offered;
      if (!included.contains(inc.from)) {
        offered.push_back(inc.prefix);
      } else if (auto it = prefixes.find(inc.from); it != prefixes.end()) {
        for (const auto& q : it->second) offered.push_back(ep::join_path(q, inc.prefix));
      }
      auto& target = prefixes[inc.to];
      for (auto& o : offered) {
        if (target.contains(o)) continue;
        if (target.size() >= kMaxPrefixes) break;
        target.insert(std::move(o));
        changed = true;
      }
    }
    if (!changed) break;
  }
  return prefixes;
}

struct Final {
  NodeId id;
  std::string route, qname;
};

// One route of an included module and the routes it becomes.
struct Move {
  size_t node;
  std::vector<Final> finals;
};

// The full paths a route of a parse is served at, given its id, verb and
// path; none to leave it as it is.
using ServedAt =
    std::function<std::optional<std::set<std::string>>(NodeId, std::string_view verb, std::string_view path)>;

// Renames the routes of one parse to the paths `served_at` gives them; a
// route served at further paths is copied, with its cells, the edges that
// touch it and the references that leave it.
void rename_routes(FileParse& p, const ServedAt& served_at, Stats& stats) {
  auto& nav = p.nav;
  std::vector<Move> moves;
  absl::flat_hash_map<NodeId, size_t> move_of;
  for (size_t i = 0; i < p.nodes.size(); ++i) {
    const NodeId id = p.nodes[i].id;
    auto k = nav.node_kinds.find(id);
    if (k == nav.node_kinds.end() || k->second != nk::ROUTE) continue;
    auto q = nav.node_qnames.find(id);
    if (q == nav.node_qnames.end()) continue;
    const auto split = ep::split_owner(q.text());
    const size_t space = split.route.find(' ');
    if (space == std::string_view::npos || space == 0) continue;
    const std::string_view verb = split.route.substr(0, space);
    std::optional<std::set<std::string>> paths = served_at(id, verb, split.route.substr(space + 1));
    if (!paths || paths->empty()) continue;
    Move m{i, {}};
    for (const auto& full : *paths) {
      Final f;
      f.route = ep::route_qname(verb, full);
      f.qname = ep::with_owner(f.route, split.owner.value_or(""));
      f.id = NodeId::from_parts("code", p.nodes[i].repo, nk::ROUTE, f.qname);
      m.finals.push_back(std::move(f));
    }
    if (m.finals.size() == 1 && m.finals.front().id == id) continue;
    if (!move_of.try_emplace(id, moves.size()).second) continue;
    moves.push_back(std::move(m));
  }
  if (moves.empty()) return;

  // Edges and references first, while the old ids still name the routes.
  std::vector<tarv_core::Edge> extra_edges;
  for (auto& e : p.edges) {
    auto from = move_of.find(e.from);
    auto to = move_of.find(e.to);
    if (from == move_of.end() && to == move_of.end()) continue;
    // The k-th copy of a route keeps to the k-th copy of a route at its
    // other end, or that route's last.
    auto end_at = [&](auto it, size_t k) {
      const auto& finals = moves[it->second].finals;
      return finals[std::min(k, finals.size() - 1)].id;
    };
    const size_t copies = std::max(from != move_of.end() ? moves[from->second].finals.size() : 0,
                                   to != move_of.end() ? moves[to->second].finals.size() : 0);
    for (size_t k = 1; k < copies; ++k) {
      tarv_core::Edge copy = e;
      if (from != move_of.end()) copy.from = end_at(from, k);
      if (to != move_of.end()) copy.to = end_at(to, k);
      extra_edges.push_back(std::move(copy));
    }
    if (from != move_of.end()) e.from = end_at(from, 0);
    if (to != move_of.end()) e.to = end_at(to, 0);
  }
  p.edges.insert(p.edges.end(), std::make_move_iterator(extra_edges.begin()),
                 std::make_move_iterator(extra_edges.end()));
  std::vector<tarv_code_domain::UnresolvedRef> extra_refs;
  for (auto& r : p.unresolved) {
    auto from = move_of.find(r.from);
    if (from == move_of.end()) continue;
    const Move& by = moves[from->second];
    for (size_t k = 1; k < by.finals.size(); ++k) {
      tarv_code_domain::UnresolvedRef copy = r;
      copy.from = by.finals[k].id;
      extra_refs.push_back(std::move(copy));
    }
    r.from = by.finals.front().id;
  }
  p.unresolved.insert(p.unresolved.end(), std::make_move_iterator(extra_refs.begin()),
                      std::make_move_iterator(extra_refs.end()));

  for (const Move& m : moves) {
    const NodeId old = p.nodes[m.node].id;
    nav.node_names.erase(old);
    nav.node_qnames.erase(old);
    nav.node_kinds.erase(old);
    nav.facts.erase(old);
  }
  for (const Move& m : moves) {
    ++stats.routes;
    stats.copies += m.finals.size() - 1;
    p.nodes[m.node].id = m.finals.front().id;
    if (m.finals.size() > 1) {
      const tarv_core::Node route = p.nodes[m.node];
      for (size_t k = 1; k < m.finals.size(); ++k)
        p.nodes.push_back(tarv_core::Node{m.finals[k].id, route.repo, route.confidence, route.cells});
    }
    for (const Final& f : m.finals) nav.record(f.id, f.route, f.qname, nk::ROUTE, std::nullopt);
  }
}

// What the parses record of their routers, by parse and the router's
// variable: the prefixes other modules mount each under, and the own prefix
// of each, which the routes other modules declare on it take (and keep
// below a mount when `below_mounts`).
struct OwnPrefix {
  std::string prefix;
  bool below_mounts = false;
};
template <typename T>
using ByRouter = std::map<size_t, std::map<std::string, T, std::less<>>>;

template <typename T>
const T* router_entry(const ByRouter<T>& table, size_t parse, std::string_view var) {
  auto p = table.find(parse);
  if (p == table.end()) return nullptr;
  auto v = p->second.find(var);
  return v == p->second.end() ? nullptr : &v->second;
}

struct Routers {
  ByRouter<std::set<std::string>> mounted;
  ByRouter<OwnPrefix> own;
};

// The prefixes the routes of a router of a parse stand below as `mounted`
// gives them: each mount's, its own prefix joined below for a FastAPI
// router; its own prefix alone where nothing mounts it.
std::vector<std::string> served_prefixes(const Routers& routers, const ByRouter<std::set<std::string>>& mounted,
                                         size_t parse, std::string_view var) {
  const OwnPrefix* own = router_entry(routers.own, parse, var);
  const auto* mounts = router_entry(mounted, parse, var);
  if (!mounts || mounts->empty()) return {own ? own->prefix : std::string()};
  std::vector<std::string> out;
  for (const auto& m : *mounts) out.push_back(own && own->below_mounts ? ep::join_path_part(m, own->prefix) : m);
  return out;
}

Routers bound_routers(const std::vector<FileParse>& parses, Stats& stats) {
  struct Written {
    size_t from;
    std::string_view importer, target, var, prefix;
    // A mount below a router of the mounting module (`anchor`, empty for
    // none), keeping the blueprint's own prefix below it when `keeps_own`.
    bool chained = false, keeps_own = false;
    std::string_view anchor;
  };
  struct Chained {
    size_t from, to;
    std::string_view anchor, var, below;
    bool keeps_own;
  };
  Routers out;
  std::vector<Written> written;
  for_module_mounts(parses, [&](size_t i, std::string_view qname, const NavFact::FieldMount& m) {
    if (m.field == kUrlPatterns) return;
    const auto* lit = std::get_if<Mount::Literal>(&m.mount.v);
    const auto* below = std::get_if<Mount::Field>(&m.mount.v);
    if (m.owner.empty()) {
      if (lit || below) out.own[i][m.field] = OwnPrefix{lit ? lit->prefix : below->suffix, below != nullptr};
    } else if (lit) {
      written.push_back({i, qname, m.owner, m.field, lit->prefix, false, false, {}});
    } else if (below) {
      written.push_back({i, qname, m.owner, m.field, below->suffix, true, below->field == kKeepsOwn, below->owner});
    }
  });
  if (written.empty()) return out;
  std::vector<imports::PythonModulePath> paths;
  paths.reserve(written.size());
  for (const auto& w : written) paths.push_back({w.importer, w.target});
  const std::vector<std::optional<size_t>> found = parses_at(parses, paths);
  std::vector<Chained> chained;
  for (size_t k = 0; k < written.size(); ++k) {
    ++stats.router_mounts;
    const Written& w = written[k];
    if (!found[k] || *found[k] == w.from) {
      ++stats.unbound;
      continue;
    }
    if (w.chained) {
      chained.push_back({w.from, *found[k], w.anchor, w.var, w.prefix, w.keeps_own});
      continue;
    }
    auto& prefixes = out.mounted[*found[k]][std::string(w.var)];
    if (prefixes.size() < kMaxPrefixes) prefixes.emplace(w.prefix);
  }
  if (chained.empty()) return out;
  // Chained mounts take the prefixes of the router they stand below, which
  // may itself be mounted so: each round recomputes them from the last,
  // until nothing changes or the rounds run out (a cycle of mounts).
  const ByRouter<std::set<std::string>> literal = out.mounted;
  for (size_t round = 0; round < kMaxRounds; ++round) {
    ByRouter<std::set<std::string>> next = literal;
    for (const Chained& c : chained) {
      std::vector<std::string> outer{std::string()};
      if (!c.anchor.empty()) outer = served_prefixes(out, out.mounted, c.from, c.anchor);
      const OwnPrefix* own = c.keeps_own ? router_entry(out.own, c.to, c.var) : nullptr;
      auto& prefixes = next[c.to][std::string(c.var)];
      for (const auto& o : outer) {
        if (prefixes.size() >= kMaxPrefixes) break;
        std::string p = ep::join_path_part(o, c.below);
        if (own && !own->below_mounts) p = ep::join_path_part(p, own->prefix);
        prefixes.insert(std::move(p));
      }
    }
    if (next == out.mounted) break;
    out.mounted = std::move(next);
  }
  return out;
}

// A route's record of the router it is declared on: the parse that makes
// the router (none when its module is not found), its variable, and the
// path the route is served at below the router's prefixes.
struct RouterTag {
  std::optional<size_t> parse;
  bool local = false;  // the router is made in the route's own file
  std::string var, path;
};

// The router records of the routes of every parse, by parse and route.
std::map<size_t, absl::flat_hash_map<NodeId, std::vector<RouterTag>>> router_tags(
    const std::vector<FileParse>& parses) {
  struct Imported {
    size_t parse;
    NodeId route;
    size_t tag;
  };
  std::map<size_t, absl::flat_hash_map<NodeId, std::vector<RouterTag>>> out;
  std::vector<Imported> imported;
  std::vector<std::string> importers, targets;
  for (size_t i = 0; i < parses.size(); ++i) {
    const auto& nav = parses[i].nav;
    if (nav.facts.empty()) continue;
    std::optional<NodeId> module = module_node(parses[i]);
    for (const auto& n : parses[i].nodes) {
      auto k = nav.node_kinds.find(n.id);
      if (k == nav.node_kinds.end() || k->second != nk::ROUTE) continue;
      auto facts = nav.facts.find(n.id);
      if (facts == nav.facts.end()) continue;
      for (const auto& f : facts->second) {
        const auto* m = std::get_if<NavFact::FieldMount>(&f.v);
        const auto* lit = m ? std::get_if<Mount::Literal>(&m->mount.v) : nullptr;
        if (!lit) continue;
        auto& tags = out[i][n.id];
        tags.push_back(RouterTag{std::nullopt, m->owner.empty(), m->field, lit->prefix});
        if (m->owner.empty()) {
          tags.back().parse = i;
          continue;
        }
        auto qname = module ? nav.node_qnames.find(*module) : nav.node_qnames.end();
        if (qname == nav.node_qnames.end()) continue;
        imported.push_back({i, n.id, tags.size() - 1});
        importers.emplace_back(qname.text());
        targets.push_back(m->owner);
      }
    }
  }
  if (imported.empty()) return out;
  std::vector<imports::PythonModulePath> paths;
  paths.reserve(imported.size());
  for (size_t k = 0; k < imported.size(); ++k) paths.push_back({importers[k], targets[k]});
  const std::vector<std::optional<size_t>> found = parses_at(parses, paths);
  for (size_t k = 0; k < imported.size(); ++k)
    if (found[k] && *found[k] != imported[k].parse)
      out[imported[k].parse][imported[k].route][imported[k].tag].parse = found[k];
  return out;
}

// The paths a route declared on routers is served at: for a router of its
// file, below each mount of it; for a router another module makes, below
// each mount of it, else under its own prefix. A router with neither keeps
// the route where it is.
std::optional<std::set<std::string>> router_route_paths(const Routers& routers, const std::vector<RouterTag>& tags,
                                                        std::string_view path) {
  std::set<std::string> out;
  bool moved = false;
  for (const RouterTag& t : tags) {
    const auto* mounts = t.parse ? router_entry(routers.mounted, *t.parse, t.var) : nullptr;
    const OwnPrefix* own = t.parse && !t.local ? router_entry(routers.own, *t.parse, t.var) : nullptr;
    if (mounts) {
      const std::string below = own && own->below_mounts ? ep::join_path(own->prefix, t.path) : t.path;
      for (const auto& prefix : *mounts) out.insert(ep::canonical_http_path(ep::join_path(prefix, below)));
    } else if (own) {
      out.insert(ep::canonical_http_path(ep::join_path(own->prefix, t.path)));
    } else {
      out.insert(std::string(path));
      continue;
    }
    moved = true;
  }
  if (!moved) return std::nullopt;
  return out;
}

}  // namespace

Stats apply(std::vector<FileParse>& parses) {
  Stats stats;
  const std::vector<Include> includes = bound_includes(parses, stats);
  for (const auto& settled : includes.empty() ? decltype(settle(includes)){} : settle(includes)) {
    const auto& prefixes = settled.second;
    if (prefixes.empty()) continue;
    ++stats.modules;
    rename_routes(
        parses[settled.first],
        [&prefixes](NodeId, std::string_view verb, std::string_view path) -> std::optional<std::set<std::string>> {
          if (verb != kVerb) return std::nullopt;
          std::set<std::string> paths;
          for (const auto& prefix : prefixes) paths.insert(ep::canonical_http_path(ep::join_path(prefix, path)));
          return paths;
        },
        stats);
  }
  const Routers routers = bound_routers(parses, stats);
  for (const auto& tagged : router_tags(parses)) {
    const auto& tags = tagged.second;
    rename_routes(
        parses[tagged.first],
        [&](NodeId id, std::string_view, std::string_view path) -> std::optional<std::set<std::string>> {
          auto t = tags.find(id);
          if (t == tags.end()) return std::nullopt;
          return router_route_paths(routers, t->second, path);
        },
        stats);
  }
  return stats;
}

}  // namespace tarv_graph::django_urls
