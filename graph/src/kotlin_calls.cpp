#include "graph/src/kotlin_calls.h"

#include <algorithm>
#include <string>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "code-domain/src/site_list.h"
#include "graph/src/calls.h"
#include "graph/src/receiver.h"

namespace tarv_graph::calls {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
using tarv_code_domain::CallQualifier;
using tarv_code_domain::CallSite;
using tarv_code_domain::SiteList;

std::string_view qname_parent(std::string_view qname) {
  size_t sep = qname.rfind("::");
  return sep == std::string_view::npos ? std::string_view() : qname.substr(0, sep);
}

bool scope_is_package(std::string_view scope, std::string_view package) {
  if (scope == package) return true;
  return scope.size() > package.size() + 2 && scope.ends_with(package) &&
         scope.substr(scope.size() - package.size() - 2, 2) == "::";
}

namespace {

// Whether `node` lies inside `scope`, as a member extension's caller must
// lie inside the class declaring it. The walk is bounded by the parent table.
bool lies_in(const RepoGraph& graph, NodeId node, NodeId scope) {
  const auto& parents = graph.nav.parents;
  NodeId cur = node;
  for (size_t steps = 0; steps < parents.size(); ++steps) {
    auto p = parents.find(cur);
    if (p == parents.end()) return false;
    cur = p->second;
    if (cur == scope) return true;
  }
  return false;
}

// The type that declares `fn` among its members, when it does.
std::optional<NodeId> declaring_type(const RepoGraph& graph, NodeId fn) {
  auto p = graph.nav.parents.find(fn);
  if (p == graph.nav.parents.end()) return std::nullopt;
  auto k = kind_of(graph.nav, p->second);
  if (!k || !is_type_like(*k)) return std::nullopt;
  return p->second;
}

}  // namespace

std::optional<NodeId> extension_target(const RepoGraph& graph, const NearScope& near, NodeId home_id,
                                       NodeId caller, std::string_view type, std::string_view name) {
  if (near.extensions.empty() || name.empty()) return std::nullopt;
  const std::vector<NodeId>* found = near.extensions_of(type, name);
  if (!found) return std::nullopt;
  const auto& qnames = graph.nav.node_qnames;
  auto hq = qnames.find(home_id);
  if (hq == qnames.end()) return std::nullopt;
  const std::string_view home = hq.text();
  const std::string_view dir = qname_parent(home);
  const std::vector<std::string>* paths = nullptr;
  if (auto it = near.named_paths.find(home_id); it != near.named_paths.end()) paths = &it->second;
  // Whether the package whose directory is `dir_of` is the package `path`
  // spells: the path is that directory's tail.
  auto spells = [](std::string_view dir_of, std::string_view path) {
    return !path.empty() && scope_is_package(dir_of, path);
  };
  // Whether an import takes `name` from the package whose directory is
  // `package`: by its name, or every name of the package (`import u.*`,
  // recorded as the package's path).
  auto imported_from = [&](std::string_view package) {
    if (!paths) return false;
    for (std::string_view p : *paths) {
      if (spells(package, p)) return true;
      const size_t sep = p.rfind("::");
      if (sep != std::string_view::npos && p.substr(sep + 2) == name && spells(package, p.substr(0, sep)))
        return true;
    }
    return false;
  };
  // A member extension of a class around the caller wins over the
  // top-level ones, as that class is an implicit receiver of the call.
  std::optional<NodeId> member;
  bool members_tie = false;
  for (NodeId fn : *found) {
    auto owner = declaring_type(graph, fn);
    if (!owner || !lies_in(graph, caller, *owner)) continue;
    members_tie = members_tie || (member && *member != fn);
    member = fn;
  }
  if (members_tie) return std::nullopt;
  if (member) return member;
  std::optional<NodeId> hit;
  for (NodeId fn : *found) {
    if (declaring_type(graph, fn)) continue;
    auto module = enclosing_module(graph.nav, fn);
    if (!module) continue;
    auto mq = qnames.find(*module);
    if (mq == qnames.end()) continue;
    const std::string_view package = qname_parent(mq.text());
    if (mq.text() != home && package != dir && !imported_from(package)) continue;
    if (hit && *hit != fn) return std::nullopt;
    hit = fn;
  }
  return hit;
}

std::optional<std::string_view> extended_type(const RepoGraph& graph, NodeId fn) {
  auto f = graph.nav.facts.find(fn);
  if (f == graph.nav.facts.end()) return std::nullopt;
  for (const auto& fact : f->second)
    if (const auto* e = std::get_if<tarv_code_domain::NavFact::ExtensionOf>(&fact.v); e && !e->name.empty())
      return e->name;
  return std::nullopt;
}

bool on_this(const CallSite& site) {
  if (std::holds_alternative<CallQualifier::Bare>(site.qualifier.v)) return true;
  const auto* c = std::get_if<CallQualifier::ComplexReceiver>(&site.qualifier.v);
  return c && c->receiver == "this";
}

std::optional<NodeId> receiver_type_node(const RepoGraph& graph, NodeId caller, NodeId home, std::string_view text,
                                         GlobalNames& names) {
  const auto& sym = graph.symbols;
  const types::NameMap* home_imports = nullptr;
  if (auto im = sym.import_bindings.find(home); im != sym.import_bindings.end()) home_imports = &im->second;
  const types::NameMap* members = nullptr;
  if (auto mm = sym.module_members.find(home); mm != sym.module_members.end()) members = &mm->second;
  return named_receiver_type(graph, caller, home, text, imports_for(own_imports(graph, caller), home_imports, text),
                             members, names, true);
}

namespace {

bool is_kotlin(const std::optional<std::string>& ext) { return ext && (*ext == "kt" || *ext == "kts"); }

// Type -> its direct supertypes of every kind (superclasses and interfaces),
// from the heritage edges between type-like nodes.
SupertypeMap supertypes(const RepoGraph& graph) {
  SupertypeMap out;
  auto type_like = [&](NodeId id) {
    auto k = kind_of(graph.nav, id);
    return k && is_type_like(*k);
  };
  for (const auto& e : graph.edges) {
    if (e.category != ec::INHERITS_FROM && e.category != ec::IMPLEMENTS) continue;
    if (type_like(e.from) && type_like(e.to)) out[e.from].push_back(e.to);
  }
  for (auto& [type, list] : out) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  return out;
}

// Whether a supertype of `type`, of any kind, up to 16 levels above it,
// declares a member `name`: an extension of that name is never called then.
bool declared_above(const RepoGraph& graph, const SupertypeMap& supers, NodeId type, std::string_view name) {
  const auto& sym = graph.symbols;
  auto declares = [&](const absl::flat_hash_map<NodeId, types::NameMap>& table, NodeId id) {
    auto it = table.find(id);
    return it != table.end() && it->second.contains(types::key(name));
  };
  absl::flat_hash_set<NodeId> visited{type};
  std::vector<NodeId> level{type};
  for (int depth = 0; depth < 16 && !level.empty(); ++depth) {
    std::vector<NodeId> next;
    for (NodeId id : level) {
      auto it = supers.find(id);
      if (it == supers.end()) continue;
      for (NodeId s : it->second) {
        if (!visited.insert(s).second) continue;
        if (declares(sym.type_members, s) || declares(sym.interface_members, s)) return true;
        next.push_back(s);
      }
    }
    level = std::move(next);
  }
  return false;
}

// A site to bind: its place in the unbound list, the callee, and whether it
// was reached through a superclass (else it is an extension).
struct Bound {
  size_t at;
  NodeId callee;
  bool inherited;
};

}  // namespace

uint64_t resolve_kotlin_receivers(RepoGraph& graph, const NearScope* near, EvidenceTally& tally) {
  if (graph.unresolved_calls.empty()) return 0;
  // The sites of Kotlin callers on a receiver; a caller's sites sit next
  // to one another, so its file is looked at once.
  BareFieldGate gate;
  std::vector<size_t> kotlin;
  {
    std::optional<NodeId> last;
    bool is_kt = false, extension = false;
    size_t i = 0;
    for (const auto view : graph.unresolved_calls) {
      if (!last || *last != view.from) {
        last = view.from;
        is_kt = is_kotlin(gate.ext(graph.nodes, view.from));
        extension = is_kt && extended_type(graph, view.from);
      }
      if (is_kt && (view.two_texts() || (extension && view.kind == SiteList::kind_of<CallQualifier::Bare>())))
        kotlin.push_back(i);
      ++i;
    }
  }
  if (kotlin.empty()) return 0;
  const SupertypeMap supers = superclasses(graph);
  const bool extensions = near && !near->extensions.empty();
  if (supers.empty() && !extensions) return 0;
  const SupertypeMap above = supertypes(graph);
  GlobalNames names(graph, near);

  std::vector<Bound> bound;
  auto it = graph.unresolved_calls.begin();
  size_t at = 0;
  for (size_t k : kotlin) {
    for (; at < k; ++at) ++it;
    const CallSite site = (*it).site();
    const std::string& name = site.qualifier.name();
    if (name.empty()) continue;
    const std::optional<NodeId> home = enclosing_home_module(graph, site.from);
    if (!home) continue;
    // In an extension function a call on `this` is one on the receiver.
    std::optional<std::string> text;
    if (on_this(site)) {
      if (auto t = extended_type(graph, site.from)) text = std::string(*t);
    } else {
      text = receiver_type(graph, site);
    }
    if (!text || text->empty()) continue;
    const std::optional<NodeId> type = receiver_type_node(graph, site.from, *home, *text, names);
    if (type) {
      if (kind_of(graph.nav, *type) == nk::CLASS) {
        const NearestDefiner d = nearest_definer(graph, supers, *type, name);
        // A superclass's member extension is called on its own receiver
        // type, not on the subclass.
        if (d.kind == DefinerKind::Found) {
          if (!extended_type(graph, d.method)) bound.push_back({k, d.method, true});
          continue;
        }
        if (d.kind == DefinerKind::Ambiguous) continue;
      }
      if (declared_above(graph, above, *type, name)) continue;
    }
    if (!extensions) continue;
    std::string_view simple = *text;
    if (size_t dot = simple.rfind('.'); dot != std::string_view::npos) simple.remove_prefix(dot + 1);
    // An extension calling its own name on its receiver calls a member the
    // type declares outside the repository: the extension would recurse.
    if (auto fn = extension_target(graph, *near, *home, site.from, simple, name);
        fn && !(*fn == site.from && on_this(site)))
      bound.push_back({k, *fn, false});
  }
  if (bound.empty()) return 0;

  std::vector<uint8_t> moves(graph.unresolved_calls.size(), 0);
  it = graph.unresolved_calls.begin();
  at = 0;
  for (const Bound& b : bound) {
    for (; at < b.at; ++at) ++it;
    const auto view = *it;
    auto ev = graph_evidence("graph:calls", b.inherited ? "inherited_method" : word(BindRule::extension_function));
    ev.line = view.line;
    ev.basis = tarv_code_domain::evidence::Basis::site;
    push_edge(graph, view.from, b.callee, ec::CALLS, ev);
    if (!b.inherited) ++tally.calls[static_cast<size_t>(BindRule::extension_function)];
    moves[b.at] = 1;
  }
  SiteList moved;
  graph.unresolved_calls = compact_sites(std::move(graph.unresolved_calls), moves, &moved);
  return bound.size();
}

}  // namespace tarv_graph::calls
