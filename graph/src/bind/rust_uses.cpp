// Binding `use` declarations in rounds, so that re-exports and glob imports
// resolve through one another without depending on file order.
#include <algorithm>

#include <absl/container/flat_hash_set.h>

#include "code-domain/src/edge_category.h"
#include "core/src/diag.h"
#include "graph/src/bind/rust_paths.h"
#include "graph/src/bind/rust_util.h"
#include "graph/src/lookups.h"

namespace tarv_graph::rust_paths {

using namespace detail;
namespace ec = tarv_code_domain::edge_category;
using tarv_code_domain::ImportTarget;

namespace {

// Re-exports may chain through at most this many rounds.
constexpr int kMaxRounds = 9;

const std::vector<NodeId>& no_globs() {
  static const std::vector<NodeId> kNone;
  return kNone;
}

// Scope qname -> the function, method or inline module a body-level `use`
// belongs to; none where several functions share the qname.
absl::flat_hash_map<std::string, std::optional<NodeId>> inner_scopes(const RepoGraph& graph) {
  struct Group {
    std::optional<NodeId> package;
    std::vector<NodeId> fns;
  };
  absl::flat_hash_map<std::string, Group> groups;
  for (const auto& [id, k] : graph.nav.node_kinds) {
    if (k != nk::FUNCTION && k != nk::METHOD && k != nk::PACKAGE) continue;
    const std::optional<std::string_view> q = qname(graph, id);
    if (!q) continue;
    auto& g = groups[std::string(*q)];
    if (k == nk::PACKAGE)
      g.package = id;
    else if (std::find(g.fns.begin(), g.fns.end(), id) == g.fns.end())
      g.fns.push_back(id);
  }
  absl::flat_hash_map<std::string, std::optional<NodeId>> out;
  out.reserve(groups.size());
  for (auto& [q, g] : groups) {
    std::optional<NodeId> v;
    if (g.package)
      v = g.package;
    else if (g.fns.size() == 1)
      v = g.fns.front();
    out.emplace(q, v);
  }
  return out;
}

std::vector<UseLeaf> use_leaves(const RepoGraph& graph, const std::vector<ImportStmt>& imports) {
  std::vector<UseLeaf> out;
  std::optional<absl::flat_hash_map<std::string, std::optional<NodeId>>> inner;
  for (const auto& imp : imports) {
    std::optional<NodeId> scope = module_named(graph, imp.from_module);
    if (!scope) {
      if (!inner) inner = inner_scopes(graph);
      auto it = inner->find(imp.from_module);
      if (it != inner->end()) scope = it->second;
    }
    if (!scope) continue;
    UseLeaf leaf;
    leaf.scope = *scope;
    leaf.line = imp.line;
    std::optional<std::string> alias;
    if (const auto* s = std::get_if<ImportTarget::Symbol>(&imp.target.v)) {
      leaf.segments = split_path(s->module);
      leaf.glob = s->name == "*";
      alias = s->alias;
      if (!leaf.glob) {
        leaf.name = s->name;
        leaf.bind_as = alias ? *alias : s->name;
        leaf.rooted = leaf.segments && !leaf.segments->empty() &&
                      (leaf.segments->front() == "crate" || leaf.segments->front() == "super");
      }
    } else if (const auto* m = std::get_if<ImportTarget::Module>(&imp.target.v)) {
      leaf.segments = split_path(m->path);
      alias = m->alias;
      leaf.bind_as = alias ? *alias : std::string(last_segment(m->path));
    }
    if (leaf.bind_as && *leaf.bind_as == "_") leaf.bind_as.reset();
    leaf.aliased = alias.has_value();
    out.push_back(std::move(leaf));
  }
  return out;
}

std::optional<UseHit> resolve_leaf(const RepoGraph& graph, const RustIndex& index, const UseLeaf& leaf,
                                   const UseScopes& scopes) {
  if (!leaf.segments || leaf.segments->empty()) return std::nullopt;
  auto mp = enclosing(graph, leaf.scope, true);
  auto fm = enclosing(graph, leaf.scope, false);
  if (!mp || !fm) return std::nullopt;
  const auto& segs = *leaf.segments;
  auto started = index.start(graph, scopes, leaf.scope, *mp, *fm, segs.front());
  if (!started) return std::nullopt;
  bool flag = false;
  auto walked = index.walk(graph, scopes, std::move(started->first), segs, 1, flag);
  if (!walked) return std::nullopt;
  const Pos& p = *walked;
  UseHit hit;
  hit.rule = flag ? std::string(tarv_code_domain::binding_words::kUniqueInCrateRule)
                  : std::string(rule_word(started->second));
  if (leaf.glob) {
    if (const NodeId* m = p.module_id()) {
      hit.found = hit.links_module = true;
      hit.target = hit.module = *m;
    }
    return hit;
  }
  if (!leaf.name) {
    if (const NodeId* m = p.module_id()) {
      hit.found = hit.links_module = true;
      hit.target = hit.module = *m;
    } else if (const NodeId* i = p.item_id()) {
      hit.found = true;
      hit.target = hit.module = *i;
    }
    return hit;
  }
  const std::string& n = *leaf.name;
  if (std::holds_alternative<Pos::TopLevel>(p.v)) {
    auto c = index.child_pos(graph, p, n);
    if (c && c->module_id()) {
      hit.found = hit.links_module = true;
      hit.target = hit.module = *c->module_id();
    }
    return hit;
  }
  const NodeId* mptr = p.module_id();
  if (!mptr) return hit;
  NodeId m = *mptr;
  std::optional<NodeId> t;
  if (auto x = member(graph, m, n); x && is_bindable(kind(graph, *x))) {
    t = x;
  } else if (auto b = scopes.bound(graph, m, n); b && is_bindable(kind(graph, *b))) {
    t = b;
    scopes.note_hop();
  } else if (auto c = index.child_pos(graph, Pos::module(m), n); c && c->module_id()) {
    t = *c->module_id();
  } else if (auto g = index.glob_member(graph, scopes, m, n, &is_bindable)) {
    t = g;
  } else if (auto u = index.unique_in_crate(graph, m, n, RustIndex::Kinds::Callables)) {
    t = u;
  } else if (auto v = index.unique_in_crate(graph, m, n, RustIndex::Kinds::Types)) {
    t = v;
  }
  hit.links_module = true;
  hit.module = m;
  if (t) {
    hit.found = true;
    hit.target = *t;
    if (is_module_kind(kind(graph, *t))) hit.module = *t;
  }
  return hit;
}

UseTables collect(const RepoGraph& graph, const std::vector<UseLeaf>& leaves,
                  const std::vector<std::optional<UseHit>>& hits) {
  UseTables t;
  std::vector<std::pair<NodeId, std::string>> conflicts;
  for (size_t i = 0; i < leaves.size(); ++i) {
    const auto& h = hits[i];
    if (!h || !h->found) continue;
    const UseLeaf& leaf = leaves[i];
    if (leaf.glob) {
      t.globs[leaf.scope].push_back(h->target);
    } else if (leaf.bind_as) {
      auto& table = t.bindings[leaf.scope];
      auto [it, fresh] = table.try_emplace(*leaf.bind_as, h->target);
      if (!fresh && it->second != h->target) conflicts.emplace_back(leaf.scope, *leaf.bind_as);
    }
  }
  for (const auto& [scope, name] : conflicts) t.bindings[scope].erase(name);
  for (auto& [_, list] : t.globs) {
    std::stable_sort(list.begin(), list.end(), [&](NodeId a, NodeId b) {
      const std::optional<std::string_view> qa = qname(graph, a);
      const std::optional<std::string_view> qb = qname(graph, b);
      return (qa ? std::string_view(*qa) : std::string_view()) < (qb ? std::string_view(*qb) : std::string_view());
    });
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  return t;
}

}  // namespace

std::optional<NodeId> RustBindings::bound(const RepoGraph& graph, NodeId scope, std::string_view name) const {
  if (auto it = bindings.find(scope); it != bindings.end()) {
    auto b = it->second.find(types::key(name));
    if (b == it->second.end()) return std::nullopt;
    return b->second;
  }
  auto ib = graph.symbols.import_bindings.find(scope);
  if (ib == graph.symbols.import_bindings.end()) return std::nullopt;
  auto b = ib->second.find(types::key(name));
  if (b == ib->second.end()) return std::nullopt;
  return b->second;
}

const std::vector<NodeId>& RustBindings::globs(NodeId scope) const {
  auto it = glob_imports.find(scope);
  return it == glob_imports.end() ? no_globs() : it->second;
}

absl::flat_hash_map<std::string, std::vector<NodeId>> RustBindings::binders(const RepoGraph& graph) const {
  absl::flat_hash_map<std::string, std::vector<NodeId>> out;
  for (const auto& [scope, names] : bindings)
    for (const auto& [name, _] : names) out[name].push_back(scope);
  for (const auto& [scope, names] : graph.symbols.import_bindings)
    for (const auto& [name, _] : names) out[types::key(name)].push_back(scope);
  return out;
}

absl::flat_hash_map<std::string, std::vector<NodeId>> Round::binders(const RepoGraph&) const {
  absl::flat_hash_map<std::string, std::vector<NodeId>> out;
  for (const auto& [scope, names] : tables_.bindings)
    for (const auto& [name, _] : names) out[name].push_back(scope);
  return out;
}

std::optional<NodeId> Round::bound(const RepoGraph&, NodeId scope, std::string_view name) const {
  if (name_ && scope == scope_ && name == *name_) return std::nullopt;
  auto it = tables_.bindings.find(scope);
  if (it == tables_.bindings.end()) return std::nullopt;
  auto b = it->second.find(types::key(name));
  if (b == it->second.end()) return std::nullopt;
  return b->second;
}

const std::vector<NodeId>& Round::globs(NodeId scope) const {
  auto it = tables_.globs.find(scope);
  return it == tables_.globs.end() ? no_globs() : it->second;
}

RustBindings resolve_imports_rust(RepoGraph& graph, const std::vector<ImportStmt>& imports, const RustIndex& index) {
  RustBindings out;
  std::vector<UseLeaf> leaves = use_leaves(graph, imports);
  if (leaves.empty()) return out;

  UseTables current;
  std::vector<std::optional<UseHit>> hits(leaves.size());
  std::vector<uint64_t> hops(leaves.size(), 0);
  for (int round = 1; round <= kMaxRounds; ++round) {
    GlobCache cache;
    for (size_t i = 0; i < leaves.size(); ++i) {
      Round scopes(current, leaves[i].scope, leaves[i].bind_as, &cache);
      hits[i] = resolve_leaf(graph, index, leaves[i], scopes);
      hops[i] = scopes.hops();
    }
    UseTables next = collect(graph, leaves, hits);
    bool stable = next == current;
    current = std::move(next);
    if (stable) break;
  }

  // Rooted uses in files outside every known crate root: the repository's
  // one function or module of that name.
  std::optional<calls::GlobalNames> names;
  for (size_t i = 0; i < leaves.size(); ++i) {
    const UseLeaf& leaf = leaves[i];
    if ((hits[i] && hits[i]->found) || !leaf.rooted || !leaf.name) continue;
    auto fm = enclosing(graph, leaf.scope, false);
    const std::optional<std::string_view> q = fm ? qname(graph, *fm) : std::nullopt;
    if (q && index.covering(*q) && index.crate_root(graph, *q).kind == CrateRoot::Kind::Root)
      continue;
    if (!names) names.emplace(graph);
    auto t = names->function(*leaf.name);
    if (!t) t = names->module(*leaf.name);
    if (!t) continue;
    hits[i] = UseHit{true, *t, true, *t, std::string(tarv_code_domain::binding_words::kTailUniqueRule)};
    if (leaf.bind_as) current.bindings[leaf.scope].try_emplace(*leaf.bind_as, *t);
  }

  uint64_t unresolved = 0, reexport_hops = 0, glob = 0, alias = 0, fn_scoped = 0;
  absl::flat_hash_set<NodeId> scopes;
  for (size_t i = 0; i < leaves.size(); ++i) {
    const UseLeaf& leaf = leaves[i];
    scopes.insert(leaf.scope);
    if (!hits[i] || !hits[i]->found) {
      ++unresolved;
      continue;
    }
    reexport_hops += hops[i];
    if (leaf.glob) ++glob;
    if (leaf.bind_as) {
      if (leaf.aliased) ++alias;
      auto k = kind(graph, leaf.scope);
      if (k && (*k == nk::FUNCTION || *k == nk::METHOD)) ++fn_scoped;
    }
  }

  uint64_t bindings = 0;
  for (auto& [scope, table] : current.bindings) {
    if (table.empty()) continue;
    bindings += table.size();
    auto k = kind(graph, scope);
    if (k && (*k == nk::FUNCTION || *k == nk::METHOD)) {
      out.bindings.emplace(scope, std::move(table));
    } else {
      auto& into = graph.symbols.import_bindings[scope];
      for (auto& [name, node] : table) into.insert_or_assign(name, node);
    }
  }
  out.glob_imports = std::move(current.globs);

  uint64_t edges = 0;
  absl::flat_hash_set<std::pair<NodeId, NodeId>> drawn;
  for (size_t i = 0; i < leaves.size(); ++i) {
    const auto& h = hits[i];
    if (!h || !h->links_module) continue;
    auto fm = enclosing(graph, leaves[i].scope, false);
    if (!fm || *fm == h->module || !drawn.insert({*fm, h->module}).second) continue;
    auto ev = calls::graph_evidence(kEmitter, h->rule);
    ev.line = leaves[i].line;
    ev.basis = tarv_code_domain::evidence::Basis::site;
    calls::push_edge_with(graph, *fm, h->module, ec::IMPORTS, ev, tarv_core::Confidence::Strong);
    ++edges;
  }

  tarv_core::diag::linef(
      "[rust-uses] scopes={} bindings={} (reexport_hops={} alias={} fn_scoped={} glob={}) unresolved={} "
      "imports_edges={}",
      scopes.size(), bindings, reexport_hops, alias, fn_scoped, glob, unresolved, edges);
  return out;
}

}  // namespace tarv_graph::rust_paths
