#include "graph/src/nav.h"

#include <algorithm>

#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/origin.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/binding_words.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/unicode.h"
#include "graph/src/resolvers/http_path.h"
#include "graph/src/roles.h"

namespace tarv_graph::nav {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;
using tarv_code_domain::CallQualifier;
using tarv_code_domain::UnresolvedRef;
using tarv_core::Confidence;
using resolvers::http::normalise_http_path;

namespace {

std::optional<tarv_core::NodeKindId> kind_of(const RepoGraph& g, NodeId id) { return calls::kind_of(g.nav, id); }

bool seg_matches(const Seg& route, const Seg& link) { return route.param || (!link.param && route.lit == link.lit); }

bool all_match(const std::vector<Seg>& route, std::span<const Seg> link) {
  if (route.size() != link.size()) return false;
  for (size_t i = 0; i < route.size(); ++i)
    if (!seg_matches(route[i], link[i])) return false;
  return true;
}

// Two ascending index lists merged, ascending.
std::vector<size_t> merged(const std::vector<size_t>* a, const std::vector<size_t>* b) {
  std::vector<size_t> out;
  static const std::vector<size_t> kNone;
  const auto& x = a ? *a : kNone;
  const auto& y = b ? *b : kNone;
  out.reserve(x.size() + y.size());
  std::merge(x.begin(), x.end(), y.begin(), y.end(), std::back_inserter(out));
  return out;
}

template <typename Map>
const std::vector<size_t>* bucket(const Map& m, std::string_view key) {
  auto it = m.find(types::key(key));
  return it == m.end() ? nullptr : &it->second;
}

// The file text with white space and "%" percent-encoded, as router owners are written.
std::string router_key(std::string_view file) {
  std::string out;
  out.reserve(file.size());
  for (size_t i = 0; i < file.size();) {
    auto d = tarv_core::unicode::decode(file, i);
    bool encode = file[i] == '%' || (d.ok && tarv_core::unicode::is_white_space(d.cp));
    if (encode) {
      for (size_t j = 0; j < d.len; ++j) out += fmt::format("%{:02X}", static_cast<unsigned char>(file[i + j]));
    } else {
      out.append(file.substr(i, d.len));
    }
    i += d.len;
  }
  return out;
}

}  // namespace

std::string_view word(MatchKind k) {
  switch (k) {
    case MatchKind::exact: return "exact";
    case MatchKind::param: return "param";
    case MatchKind::scoped: return "scoped";
    case MatchKind::suffix: return tarv_code_domain::binding_words::kSuffixRule;
  }
  return "exact";
}

std::string NavStats::marker() const {
  return fmt::format(
      "[nav] links={} resolved={} (exact={} param={} scoped={} suffix={}) dead={} catchall={} server={} no_router={} "
      "href_unmatched={} orphan={} lifted={}",
      links, exact + param + scoped + suffix, exact, param, scoped, suffix, dead, catchall, server, no_router,
      href_unmatched, orphan, lifted);
}

std::vector<Seg> segs_of(std::string_view path) {
  std::vector<Seg> out;
  while (true) {
    size_t slash = path.find('/');
    std::string_view piece = path.substr(0, slash);
    if (!piece.empty()) out.push_back(piece == "{}" ? Seg{true, {}} : Seg{false, std::string(piece)});
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

Shape classify(std::string_view path) {
  std::string_view t = tarv_core::unicode::trim(path);
  std::vector<std::string_view> pieces;
  while (true) {
    size_t slash = t.find('/');
    std::string_view piece = t.substr(0, slash);
    if (!piece.empty()) pieces.push_back(piece);
    if (slash == std::string_view::npos) break;
    t.remove_prefix(slash + 1);
  }
  std::optional<bool> tail_optional;  // set when the last piece is a catch-all
  if (!pieces.empty()) {
    std::string_view p = pieces.back();
    if (p == "*" || p == "**") tail_optional = true;
    else if (p.size() >= 8 && p.starts_with("[[...") && p.ends_with("]]")) tail_optional = true;
    else if (p.size() >= 6 && p.starts_with("[...") && p.ends_with("]")) tail_optional = false;
    else if (p.size() >= 3 && p.front() == ':' && p.back() == '*') tail_optional = true;
    else if (p.size() >= 3 && p.front() == ':' && p.back() == '+') tail_optional = false;
  }
  if (tail_optional) {
    if (pieces.size() == 1) return Shape{Shape::Kind::CatchAll, {}, false};
    std::string prefix;
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
      if (i) prefix += '/';
      prefix += pieces[i];
    }
    return Shape{Shape::Kind::Wildcard, segs_of(normalise_http_path(prefix)), *tail_optional};
  }
  return Shape{Shape::Kind::Pattern, segs_of(normalise_http_path(path)), false};
}

bool is_nav_route(std::span<const tarv_core::Cell> cells) {
  return tarv_code_domain::cells::marks_nav_route(cells);
}

std::optional<std::string_view> nav_route_path(std::string_view qname) {
  std::string_view head = tarv_code_domain::endpoint::split_owner(qname).route;
  if (head.size() >= 5 && head.starts_with("page:")) return head.substr(5);
  if (head.starts_with("route:")) return head.substr(6);
  size_t sp = head.find(' ');
  if (sp == std::string_view::npos || sp == 0) return std::nullopt;
  for (char c : head.substr(0, sp))
    if (c < 'A' || c > 'Z') return std::nullopt;
  std::string_view rest = head.substr(sp + 1);
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  return rest;
}

// ---- index -----------------------------------------------------------------

void NavIndex::add(NavRoute route) {
  size_t index = routes.size();
  const Shape& s = route.shape;
  if (s.kind == Shape::Kind::Pattern) {
    bool all_param = std::all_of(s.segs.begin(), s.segs.end(), [](const Seg& g) { return g.param; });
    by_len[s.segs.size()].push_back(index);
    if (!s.segs.empty() && !all_param) {
      if (s.segs.back().param) suffix_param_last_.push_back(index);
      else suffix_by_last_[s.segs.back().lit].push_back(index);
    }
  } else if (!s.segs.empty()) {
    if (s.segs.front().param) wild_param_first_.push_back(index);
    else wild_by_first_[s.segs.front().lit].push_back(index);
  }
  routes.push_back(std::move(route));
}

NavIndex NavIndex::build(const RepoGraph& graph) {
  NavIndex ix;
  for (const auto& node : graph.nodes) {
    if (kind_of(graph, node.id) != nk::ROUTE) continue;
    auto q = graph.nav.node_qnames.find(node.id);
    if (q == graph.nav.node_qnames.end()) continue;
    auto path = nav_route_path(q.text());
    if (!path) continue;
    if (!is_nav_route(node.cells)) {
      ix.server_paths.insert(normalise_http_path(*path));
      continue;
    }
    ix.has_client_routes = true;
    std::optional<std::string> router;
    if (auto owner = tarv_code_domain::endpoint::split_owner(q.text()).owner) {
      router = std::string(*owner);
      if (std::find(ix.routers.begin(), ix.routers.end(), *router) == ix.routers.end()) ix.routers.push_back(*router);
    }
    Shape shape = classify(*path);
    if (shape.kind == Shape::Kind::CatchAll) {
      ix.has_catchall = true;
      continue;
    }
    if (shape.kind == Shape::Kind::Pattern &&
        std::none_of(shape.segs.begin(), shape.segs.end(), [](const Seg& g) { return g.param; })) {
      ix.exact[normalise_http_path(*path)].push_back(ix.routes.size());
    }
    ix.add(NavRoute{std::move(router), std::move(shape), node.id});
  }
  return ix;
}

std::optional<std::pair<MatchKind, std::vector<NodeId>>> NavIndex::lookup(
    std::string_view path, const std::vector<Seg>& segs, const std::optional<std::string>& router) const {
  auto passes = [&](size_t i) { return !router || routes[i].router == router; };
  std::vector<NodeId> ids;
  auto finish = [&](MatchKind k) -> std::optional<std::pair<MatchKind, std::vector<NodeId>>> {
    if (ids.empty()) return std::nullopt;
    return std::make_pair(k, std::move(ids));
  };

  if (const auto* list = bucket(exact, path)) {
    for (size_t i : *list)
      if (passes(i)) ids.push_back(routes[i].id);
    if (auto r = finish(MatchKind::exact)) return r;
  }
  if (auto it = by_len.find(segs.size()); it != by_len.end()) {
    for (size_t i : it->second)
      if (passes(i) && routes[i].shape.kind == Shape::Kind::Pattern && all_match(routes[i].shape.segs, segs))
        ids.push_back(routes[i].id);
    if (auto r = finish(MatchKind::param)) return r;
  }
  if (!segs.empty()) {
    const auto* lits = segs.front().param ? nullptr : bucket(wild_by_first_, segs.front().lit);
    for (size_t i : merged(lits, &wild_param_first_)) {
      const Shape& s = routes[i].shape;
      size_t n = s.segs.size();
      bool long_enough = segs.size() > n || (s.optional && segs.size() == n);
      if (passes(i) && long_enough && all_match(s.segs, std::span<const Seg>(segs).first(n)))
        ids.push_back(routes[i].id);
    }
    if (auto r = finish(MatchKind::scoped)) return r;
    const auto* lasts = segs.back().param ? nullptr : bucket(suffix_by_last_, segs.back().lit);
    for (size_t i : merged(lasts, &suffix_param_last_)) {
      const Shape& s = routes[i].shape;
      size_t n = s.segs.size();
      if (passes(i) && segs.size() > n && all_match(s.segs, std::span<const Seg>(segs).last(n)))
        ids.push_back(routes[i].id);
    }
    if (auto r = finish(MatchKind::suffix)) return r;
  }
  return std::nullopt;
}

// ---- link binding ----------------------------------------------------------

NavStats resolve_nav_links(RepoGraph& graph, const std::vector<const UnresolvedRef*>& links,
                           const calls::SiteFiles& sites) {
  NavStats st;
  if (links.empty()) return st;
  NavIndex ix = NavIndex::build(graph);
  absl::flat_hash_map<NodeId, size_t> pos;
  if (!ix.routers.empty())
    for (size_t i = 0; i < graph.nodes.size(); ++i) pos.insert_or_assign(graph.nodes[i].id, i);
  absl::flat_hash_set<std::pair<NodeId, NodeId>> edged;
  absl::flat_hash_set<std::pair<NodeId, std::string>> returned;

  auto file_of = [&](NodeId id) -> std::optional<std::string> {
    auto p = pos.find(id);
    if (p == pos.end()) return std::nullopt;
    return calls::position_file(graph.nodes[p->second]);
  };

  for (const UnresolvedRef* rp : links) {
    const UnresolvedRef& r = *rp;
    ++st.links;
    const auto* bare = std::get_if<CallQualifier::Bare>(&r.qualifier.v);
    if (!bare || graph.nav.node_kinds.empty() || !kind_of(graph, r.from)) {
      ++st.orphan;
      continue;
    }
    std::string_view t = bare->name;
    const bool anchor = t.starts_with("href:");
    if (anchor) t.remove_prefix(5);
    std::string_view path = t.substr(0, t.find_first_of("#?"));
    std::string norm = normalise_http_path(path);
    std::vector<Seg> segs = segs_of(norm);

    std::optional<std::string> router;
    if (!ix.routers.empty()) {
      if (kind_of(graph, r.from) == nk::ROUTE) {
        auto q = graph.nav.node_qnames.find(r.from);
        if (q != graph.nav.node_qnames.end()) {
          if (auto owner = tarv_code_domain::endpoint::split_owner(q.text()).owner) router = std::string(*owner);
        }
      }
      if (!router) {
        auto file = file_of(r.from_module);
        if (!file) file = file_of(r.from);
        if (file) {
          std::string key = router_key(*file);
          const std::string* best = nullptr;
          for (const auto& R : ix.routers) {
            bool hit = key == R || (key.size() > R.size() && key.starts_with(R) && key[R.size()] == '/');
            if (hit && (!best || R.size() > best->size())) best = &R;
          }
          if (best) router = *best;
        }
      }
    }

    auto found = ix.lookup(norm, segs, router);
    if (!found && router) found = ix.lookup(norm, segs, std::nullopt);
    if (found) {
      MatchKind k = found->first;
      Confidence conf = Confidence::Strong;
      switch (k) {
        case MatchKind::exact:
          ++st.exact;
          conf = anchor ? Confidence::Medium : Confidence::Strong;
          break;
        case MatchKind::param: ++st.param; conf = Confidence::Medium; break;
        case MatchKind::scoped: ++st.scoped; conf = Confidence::Medium; break;
        case MatchKind::suffix: ++st.suffix; conf = Confidence::Weak; break;
      }
      std::string rule = (anchor ? "href_" : "") + std::string(word(k));
      auto ev = sites.place(calls::graph_evidence(tarv_code_domain::binding_words::kNavEmitter, rule), r);
      tarv_core::Cell cell = ev.to_cell();
      for (NodeId id : found->second) {
        if (!edged.insert({r.from, id}).second) continue;
        graph.edges.push_back(tarv_core::Edge{r.from, id, ec::NAVIGATES_TO, conf, {}}.with_cell(cell));
      }
      continue;
    }
    if (!ix.has_client_routes) {
      ++st.no_router;
    } else if (ix.server_paths.contains(norm)) {
      ++st.server;
    } else if (anchor) {
      ++st.href_unmatched;
    } else {
      ++st.dead;
      if (ix.has_catchall) ++st.catchall;
      if (returned.insert({r.from, bare->name}).second) graph.unresolved_refs.push_back(r);
    }
  }
  return st;
}

// ---- endpoint lifting ------------------------------------------------------

uint64_t lift_nav_endpoints(RepoGraph& graph) {
  struct EndRef {
    size_t edge;
    End end;
  };
  std::vector<EndRef> ends;
  for (size_t i = 0; i < graph.edges.size(); ++i) {
    const auto& e = graph.edges[i];
    if (e.category == ec::NAVIGATES_TO && kind_of(graph, e.from) == nk::MODULE) ends.push_back({i, End::From});
    else if (e.category == ec::HANDLED_BY && kind_of(graph, e.from) == nk::ROUTE && kind_of(graph, e.to) == nk::MODULE)
      ends.push_back({i, End::To});
  }
  std::vector<size_t> ref_pos;
  for (size_t i = 0; i < graph.unresolved_refs.size(); ++i) {
    const auto& r = graph.unresolved_refs[i];
    if (r.category == ec::NAVIGATES_TO && kind_of(graph, r.from) == nk::MODULE) ref_pos.push_back(i);
  }
  if (ends.empty() && ref_pos.empty()) return 0;

  absl::flat_hash_map<NodeId, size_t> pos;
  for (size_t i = 0; i < graph.nodes.size(); ++i) pos.insert_or_assign(graph.nodes[i].id, i);
  absl::flat_hash_map<NodeId, std::optional<NodeId>> memo;
  auto component_of = [&](NodeId module) -> std::optional<NodeId> {
    if (auto m = memo.find(module); m != memo.end()) return m->second;
    std::optional<NodeId> answer;
    if (auto kids = graph.nav.children.find(module); kids != graph.nav.children.end()) {
      for (NodeId kid : kids->second) {
        auto k = kind_of(graph, kid);
        std::span<const tarv_core::Cell> cells;
        if (auto p = pos.find(kid); p != pos.end()) cells = graph.nodes[p->second].cells;
        auto roles = roles::roles_in(k.has_value(), k.value_or(0), cells);
        if (std::find(roles.begin(), roles.end(), nk::COMPONENT) == roles.end()) continue;
        if (!answer) {
          answer = kid;
        } else if (*answer != kid) {
          answer.reset();
          break;
        }
      }
    }
    memo.emplace(module, answer);
    return answer;
  };

  std::vector<std::pair<EndRef, NodeId>> lifted;
  for (const auto& er : ends) {
    const auto& e = graph.edges[er.edge];
    if (er.end == End::To) {
      auto p = pos.find(e.from);
      if (p == pos.end() || !is_nav_route(graph.nodes[p->second].cells)) continue;
    }
    NodeId module = er.end == End::From ? e.from : e.to;
    if (auto c = component_of(module)) lifted.emplace_back(er, *c);
  }
  uint64_t result = 0;
  for (size_t i : ref_pos) {
    auto& r = graph.unresolved_refs[i];
    if (auto c = component_of(r.from)) {
      r.from = *c;
      ++result;
    }
  }
  result += lifted.size();
  if (lifted.empty()) return result;

  std::vector<bool> changed(graph.edges.size(), false);
  for (const auto& [er, comp] : lifted) {
    auto& e = graph.edges[er.edge];
    (er.end == End::From ? e.from : e.to) = comp;
    changed[er.edge] = true;
  }
  using Key = std::tuple<NodeId, NodeId, tarv_core::EdgeCategoryId>;
  absl::flat_hash_set<Key> unchanged;
  for (size_t i = 0; i < graph.edges.size(); ++i)
    if (!changed[i]) unchanged.insert({graph.edges[i].from, graph.edges[i].to, graph.edges[i].category});
  absl::flat_hash_set<Key> seen;
  size_t out = 0;
  for (size_t i = 0; i < graph.edges.size(); ++i) {
    if (changed[i]) {
      Key k{graph.edges[i].from, graph.edges[i].to, graph.edges[i].category};
      if (unchanged.contains(k) || !seen.insert(k).second) continue;
    }
    if (out != i) graph.edges[out] = std::move(graph.edges[i]);
    ++out;
  }
  graph.edges.resize(out);
  return result;
}

}  // namespace tarv_graph::nav
