#include "graph/src/jvm_calls.h"

#include <algorithm>
#include <string>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "core/src/ascii.h"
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

namespace {

// The import bindings and the members of a caller's home module, the
// tables receiver typing names a type from.
struct HomeTables {
  const types::NameMap* imports = nullptr;
  const types::NameMap* members = nullptr;
};
HomeTables home_tables(const RepoGraph& graph, NodeId home) {
  const auto& sym = graph.symbols;
  HomeTables t;
  if (auto im = sym.import_bindings.find(home); im != sym.import_bindings.end()) t.imports = &im->second;
  if (auto mm = sym.module_members.find(home); mm != sym.module_members.end()) t.members = &mm->second;
  return t;
}

}  // namespace

std::optional<NodeId> receiver_type_node(const RepoGraph& graph, NodeId caller, NodeId home, std::string_view text,
                                         GlobalNames& names) {
  const HomeTables t = home_tables(graph, home);
  return named_receiver_type(graph, caller, home, text, imports_for(own_imports(graph, caller), t.imports, text),
                             t.members, names, true);
}

namespace {

// The JVM language of a caller's file, told by its extension.
enum class Jvm : uint8_t { none, java, kotlin };
Jvm jvm_of(const std::optional<std::string>& ext) {
  if (!ext) return Jvm::none;
  if (*ext == "java") return Jvm::java;
  if (*ext == "kt" || *ext == "kts") return Jvm::kotlin;
  return Jvm::none;
}

// Whether a site of a JVM class's method calls on that method's own object:
// `m()` and `this.m()` (a self call; Kotlin writes a name its class does
// not declare as a plain call), `super.m()` (Kotlin's super call, Java's
// call on the receiver `super`). Such calls reach what the class inherits.
enum class OwnCall : uint8_t { none, self, super };
OwnCall own_call(Jvm lang, uint8_t kind, std::string_view first) {
  if (kind == SiteList::kind_of<CallQualifier::SelfMethod>()) return OwnCall::self;
  if (kind == SiteList::kind_of<CallQualifier::SuperMethod>()) return OwnCall::super;
  if (lang == Jvm::kotlin && kind == SiteList::kind_of<CallQualifier::Bare>()) return OwnCall::self;
  if (lang == Jvm::java && kind == SiteList::kind_of<CallQualifier::ComplexReceiver>() &&
      tarv_core::ascii::trim_c_space(first) == "super")
    return OwnCall::super;
  return OwnCall::none;
}

// The heritage edges between type-like nodes: each type's direct
// supertypes of every kind (superclasses and interfaces), and each class's
// direct superclasses. A class a Kotlin class names without a constructor
// call (`class B : A, I`) is recorded as implemented; a class is never
// implemented, so it is the superclass all the same.
struct Heritage {
  SupertypeMap above;
  SupertypeMap classes;
};
Heritage heritage(const RepoGraph& graph) {
  Heritage out;
  for (const auto& e : graph.edges) {
    if (e.category != ec::INHERITS_FROM && e.category != ec::IMPLEMENTS) continue;
    const auto from = kind_of(graph.nav, e.from), to = kind_of(graph.nav, e.to);
    if (!from || !to || !is_type_like(*from) || !is_type_like(*to)) continue;
    out.above[e.from].push_back(e.to);
    if (*from == nk::CLASS && *to == nk::CLASS) out.classes[e.from].push_back(e.to);
  }
  for (SupertypeMap* map : {&out.above, &out.classes})
    for (auto& [type, list] : *map) {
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

// The one method `name` the interfaces above `starts` declare, nearest
// first, up to 16 levels: through the supertypes of every kind, so that a
// class's interfaces, its superclasses' and those they extend are all met.
// The starts themselves are never considered.
NearestDefiner interface_definer(const RepoGraph& graph, const SupertypeMap& above, std::vector<NodeId> starts,
                                 std::string_view name) {
  const auto& ifaces = graph.symbols.interface_members;
  absl::flat_hash_set<NodeId> visited(starts.begin(), starts.end());
  std::vector<NodeId> level = std::move(starts);
  for (int depth = 0; depth < 16 && !level.empty(); ++depth) {
    std::vector<NodeId> next, hits;
    for (NodeId id : level) {
      auto it = above.find(id);
      if (it == above.end()) continue;
      for (NodeId s : it->second) {
        if (!visited.insert(s).second) continue;
        next.push_back(s);
        if (auto im = ifaces.find(s); im != ifaces.end())
          if (auto m = im->second.find(types::key(name)); m != im->second.end()) hits.push_back(m->second);
      }
    }
    std::sort(hits.begin(), hits.end());
    hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
    if (hits.size() == 1) return {DefinerKind::Found, hits.front()};
    if (hits.size() > 1) return {DefinerKind::Ambiguous, {}};
    std::sort(next.begin(), next.end());
    level = std::move(next);
  }
  return {};
}

// The member `name` the type `type` inherits: the nearest superclass's
// declaration, else, as a class's method wins over an interface's, the
// nearest interface's. Java's `super.m()` reaches what the superclass has,
// so its interfaces are searched from the superclasses on.
NearestDefiner inherited_member(const RepoGraph& graph, const SupertypeMap& supers, const SupertypeMap& above,
                                NodeId type, std::string_view name, bool past_type = false) {
  const NearestDefiner d = nearest_definer(graph, supers, type, name);
  if (d.kind != DefinerKind::NotFound) return d;
  std::vector<NodeId> starts{type};
  if (past_type) {
    auto it = supers.find(type);
    starts = it == supers.end() ? std::vector<NodeId>{} : it->second;
  }
  return interface_definer(graph, above, std::move(starts), name);
}

// Whether the parser marked `id` with the fact `Marker`.
template <typename Marker>
bool marked(const RepoGraph& graph, NodeId id) {
  auto f = graph.nav.facts.find(id);
  if (f == graph.nav.facts.end()) return false;
  for (const auto& fact : f->second)
    if (std::holds_alternative<Marker>(fact.v)) return true;
  return false;
}
bool is_inner(const RepoGraph& graph, NodeId cls) { return marked<tarv_code_domain::NavFact::InnerClass>(graph, cls); }
bool is_companion_member(const RepoGraph& graph, NodeId fn) {
  return marked<tarv_code_domain::NavFact::CompanionMember>(graph, fn);
}

// What a plain call names in a nested class that neither it nor its
// supertypes declare: the member of an enclosing class, innermost first,
// its own (rule self_method) or one it inherits (no rule). A Java inner
// class reaches its outer object's members, and a static nested class its
// outer class's static ones; a Kotlin class reaches the outer object's only
// when it is an inner class, and through each enclosing class only while
// that one is inner too, and never calls a member extension on it. Past a
// Kotlin class that is not inner only the enclosing classes' companion
// members are reached, which need no object of theirs.
std::optional<std::pair<NodeId, std::optional<BindRule>>> enclosing_member(const RepoGraph& graph,
                                                                           const SupertypeMap& supers,
                                                                           const SupertypeMap& above, NodeId cls,
                                                                           std::string_view name, bool kotlin) {
  const auto& members = graph.symbols.type_members;
  bool companion_only = false;
  auto member = [&](NodeId m) {
    if (!kotlin) return true;
    return !extended_type(graph, m) && (!companion_only || is_companion_member(graph, m));
  };
  NodeId cur = cls;
  for (int depth = 0; depth < 16; ++depth) {
    if (kotlin && !is_inner(graph, cur)) companion_only = true;
    const std::optional<NodeId> outer = enclosing_class_or_struct(graph.nav, cur);
    if (!outer) return std::nullopt;
    cur = *outer;
    if (auto tm = members.find(cur); tm != members.end())
      if (auto m = tm->second.find(types::key(name)); m != tm->second.end() && member(m->second))
        return std::make_pair(m->second, std::optional<BindRule>(BindRule::self_method));
    if (companion_only) continue;
    const NearestDefiner d = inherited_member(graph, supers, above, cur, name);
    if (d.kind == DefinerKind::Found && member(d.method)) return std::make_pair(d.method, std::optional<BindRule>());
    if (d.kind == DefinerKind::Ambiguous) return std::nullopt;
  }
  return std::nullopt;
}

// The supertype a Kotlin super call names, T of `super<T>` or of
// `super<T>@Outer` (T among Outer's supertypes, named from where the call
// stands all the same), as written; none for a plain or labelled super and
// any other receiver.
std::optional<std::string_view> named_super(std::string_view receiver) {
  if (!receiver.starts_with("super")) return std::nullopt;
  receiver.remove_prefix(5);
  if (size_t at = receiver.rfind('@'); at != std::string_view::npos && receiver.find('>', at) == std::string_view::npos)
    receiver = receiver.substr(0, at);
  receiver = tarv_core::ascii::trim_c_space(receiver);
  if (receiver.size() < 3 || receiver.front() != '<' || receiver.back() != '>') return std::nullopt;
  std::string_view type = tarv_core::ascii::trim_c_space(receiver.substr(1, receiver.size() - 2));
  if (type.empty()) return std::nullopt;
  return type;
}

// The label of a Kotlin labelled receiver, Outer of `super@Outer` or of
// `this@Outer` as `keyword` is "super@" or "this@"; none for any other
// receiver.
std::optional<std::string_view> labelled(std::string_view receiver, std::string_view keyword) {
  if (!receiver.starts_with(keyword)) return std::nullopt;
  const std::string_view label = tarv_core::ascii::trim_c_space(receiver.substr(keyword.size()));
  if (label.empty()) return std::nullopt;
  return label;
}

// The class named `name` that `cls` is or lies in, innermost first, as a
// label names it; up to 16 levels out.
std::optional<NodeId> enclosing_named(const RepoGraph& graph, NodeId cls, std::string_view name) {
  std::optional<NodeId> cur = cls;
  for (int depth = 0; cur && depth < 16; ++depth) {
    if (auto n = graph.nav.node_names.find(*cur); n != graph.nav.node_names.end() && n.text() == name) return cur;
    cur = enclosing_class_or_struct(graph.nav, *cur);
  }
  return std::nullopt;
}

// What a receiver writes before `.<word>`, trimmed: I of `I.super`,
// a.b.Outer of `a.b.Outer.this`; none for any other receiver.
std::optional<std::string_view> before_dot_word(std::string_view receiver, std::string_view word) {
  using tarv_core::ascii::trim_c_space;
  receiver = trim_c_space(receiver);
  if (!receiver.ends_with(word)) return std::nullopt;
  receiver = trim_c_space(receiver.substr(0, receiver.size() - word.size()));
  if (!receiver.ends_with('.')) return std::nullopt;
  receiver = trim_c_space(receiver.substr(0, receiver.size() - 1));
  if (receiver.empty()) return std::nullopt;
  return receiver;
}

// The type a Java super call names, I of `I.super` or Outer of
// `Outer.super`, as written; none for a plain super and any other receiver.
std::optional<std::string_view> qualified_super(std::string_view receiver) { return before_dot_word(receiver, "super"); }

// The class a Java qualified `this` names, the simple name Outer of
// `Outer.this` or of `a.b.Outer.this`; none for any other receiver.
std::optional<std::string_view> qualified_this(std::string_view receiver) {
  std::optional<std::string_view> named = before_dot_word(receiver, "this");
  if (!named) return std::nullopt;
  if (size_t dot = named->rfind('.'); dot != std::string_view::npos)
    named = tarv_core::ascii::trim_c_space(named->substr(dot + 1));
  if (named->empty()) return std::nullopt;
  return named;
}

// A site to bind: its place in the unbound list, the callee, and the rule
// it was bound by; none when it was reached through a superclass.
struct Bound {
  size_t at;
  NodeId callee;
  std::optional<BindRule> rule;
};

// The class whose method `caller` is, when its parent is a class: the class
// whose object an own call is made on.
std::optional<NodeId> method_class(const RepoGraph& graph, NodeId caller) {
  if (kind_of(graph.nav, caller) != nk::METHOD) return std::nullopt;
  auto p = graph.nav.parents.find(caller);
  if (p == graph.nav.parents.end() || kind_of(graph.nav, p->second) != nk::CLASS) return std::nullopt;
  return p->second;
}

// The type a Java receiver `new T(...)` makes, T as `name`, as receiver
// typing finds it.
std::optional<NodeId> constructed_type_node(const RepoGraph& graph, NodeId caller, NodeId home, std::string_view name,
                                            GlobalNames& names) {
  const HomeTables t = home_tables(graph, home);
  return constructed_receiver_type(graph, home, name, imports_for(own_imports(graph, caller), t.imports, name),
                                   t.members, names);
}

// One JVM caller's place, looked up at its first site.
struct JvmCaller {
  Jvm lang = Jvm::none;
  bool extension = false;            // a Kotlin extension function
  std::optional<NodeId> own_class;   // the class whose method it is
};

}  // namespace

uint64_t resolve_jvm_receivers(RepoGraph& graph, const NearScope* near, EvidenceTally& tally) {
  if (graph.unresolved_calls.empty()) return 0;
  // The sites of Java and Kotlin callers on a receiver or on their own
  // object; a caller's sites sit next to one another, so its file is looked
  // at once.
  BareFieldGate gate;
  auto caller_at = [&](NodeId from) {
    JvmCaller c;
    c.lang = jvm_of(gate.ext(graph.nodes, from));
    c.extension = c.lang == Jvm::kotlin && extended_type(graph, from);
    return c;
  };
  std::vector<size_t> picked;
  // A Java call on the caller's own object may name a member of an
  // enclosing class, which needs no heritage to be found.
  bool java_own = false;
  {
    std::optional<NodeId> last;
    JvmCaller caller;
    size_t i = 0;
    for (const auto view : graph.unresolved_calls) {
      if (!last || *last != view.from) {
        last = view.from;
        caller = caller_at(view.from);
      }
      const bool on_receiver = caller.extension && view.kind == SiteList::kind_of<CallQualifier::Bare>();
      const bool own = !caller.extension && own_call(caller.lang, view.kind, view.first) != OwnCall::none;
      if (caller.lang != Jvm::none && (view.two_texts() || on_receiver || own)) picked.push_back(i);
      java_own = java_own || (caller.lang == Jvm::java &&
                              (own || (view.kind == SiteList::kind_of<CallQualifier::ComplexReceiver>() &&
                                       qualified_this(view.first))));
      ++i;
    }
  }
  if (picked.empty()) return 0;
  const Heritage kin = heritage(graph);
  const SupertypeMap& supers = kin.classes;
  const SupertypeMap& above = kin.above;
  const bool extensions = near && !near->extensions.empty();
  // Kotlin plain calls in a class that names a supertype wait here.
  const bool waiting = near && !near->heirs.empty();
  if (above.empty() && !extensions && !waiting && !java_own) return 0;
  GlobalNames names(graph, near);

  std::vector<Bound> bound;
  auto it = graph.unresolved_calls.begin();
  size_t at = 0;
  std::optional<NodeId> last;
  JvmCaller caller;
  for (size_t k : picked) {
    for (; at < k; ++at) ++it;
    const auto view = *it;
    if (!last || *last != view.from) {
      last = view.from;
      caller = caller_at(view.from);
      caller.own_class = method_class(graph, view.from);
    }
    const std::string_view name = view.name();
    if (name.empty()) continue;
    // A Kotlin plain call that no member answers binds by name as call
    // binding would have, which left it for the members a class inherits.
    const bool plain = caller.lang == Jvm::kotlin && view.kind == SiteList::kind_of<CallQualifier::Bare>();
    auto by_name = [&](const CallSite& site) {
      if (!plain) return false;
      auto hit = plain_call_target(graph, site, names, gate);
      if (hit) bound.push_back({k, hit->first, hit->second});
      return hit.has_value();
    };
    // A call on the method's own object binds to what its class inherits
    // when the class does not declare the name itself; a super call skips
    // the class.
    if (const OwnCall own = caller.extension ? OwnCall::none : own_call(caller.lang, view.kind, view.first);
        own != OwnCall::none) {
      const auto& members = graph.symbols.type_members;
      const bool declared = caller.own_class && own == OwnCall::self && [&] {
        auto tm = members.find(*caller.own_class);
        return tm != members.end() && tm->second.contains(types::key(name));
      }();
      if (caller.own_class && !declared) {
        // A superclass's member extension is called on its own receiver
        // type, not on the subclass.
        const NearestDefiner d = inherited_member(graph, supers, above, *caller.own_class, name,
                                                  caller.lang == Jvm::java && own == OwnCall::super);
        if (d.kind == DefinerKind::Found && !extended_type(graph, d.method)) {
          bound.push_back({k, d.method, std::nullopt});
          continue;
        }
        if (d.kind == DefinerKind::Ambiguous) continue;
        if (caller.lang == Jvm::java && own == OwnCall::self) {
          if (auto hit = enclosing_member(graph, supers, above, *caller.own_class, name, false))
            bound.push_back({k, hit->first, hit->second});
          else if (auto imported = static_import_call_target(graph, view.site(), names, gate))
            bound.push_back({k, *imported, BindRule::import_binding});
          continue;
        }
        // A Kotlin plain call in an inner class reaches the outer object's
        // members ahead of a top-level function of the name.
        if (plain)
          if (auto hit = enclosing_member(graph, supers, above, *caller.own_class, name, true)) {
            bound.push_back({k, hit->first, hit->second});
            continue;
          }
      }
      by_name(view.site());
      continue;
    }
    const CallSite site = view.site();
    const std::optional<NodeId> home = enclosing_home_module(graph, site.from);
    if (!home) continue;
    const bool complex = view.kind == SiteList::kind_of<CallQualifier::ComplexReceiver>();
    // Kotlin's super@Outer.m(), in an inner class, calls on the outer
    // object's superclass: the member Outer inherits.
    if (const auto label = caller.lang == Jvm::kotlin && complex ? labelled(view.first, "super@") : std::nullopt) {
      const std::optional<NodeId> outer =
          caller.own_class ? enclosing_named(graph, *caller.own_class, *label) : std::nullopt;
      if (!outer) continue;
      const NearestDefiner d = inherited_member(graph, supers, above, *outer, name);
      if (d.kind == DefinerKind::Found && !extended_type(graph, d.method)) bound.push_back({k, d.method, std::nullopt});
      continue;
    }
    // Kotlin's this@Outer.m(), in an inner class, calls on the outer object:
    // the member Outer declares, else the one it inherits. A label naming no
    // enclosing class is a lambda's.
    if (const auto label = caller.lang == Jvm::kotlin && complex ? labelled(view.first, "this@") : std::nullopt) {
      const std::optional<NodeId> outer =
          caller.own_class ? enclosing_named(graph, *caller.own_class, *label) : std::nullopt;
      if (!outer) continue;
      if (const std::optional<NodeId> own = type_method(graph, *outer, name)) {
        if (!extended_type(graph, *own)) bound.push_back({k, *own, BindRule::self_method});
        continue;
      }
      const NearestDefiner d = inherited_member(graph, supers, above, *outer, name);
      if (d.kind == DefinerKind::Found && !extended_type(graph, d.method)) bound.push_back({k, d.method, std::nullopt});
      continue;
    }
    // Java's Outer.this.m(), in an inner class, calls on the enclosing
    // object: the member Outer declares, else the one it inherits.
    if (const auto named = caller.lang == Jvm::java && complex ? qualified_this(view.first) : std::nullopt) {
      const std::optional<NodeId> outer =
          caller.own_class ? enclosing_named(graph, *caller.own_class, *named) : std::nullopt;
      if (!outer) continue;
      if (const std::optional<NodeId> own = type_method(graph, *outer, name)) {
        bound.push_back({k, *own, BindRule::self_method});
        continue;
      }
      const NearestDefiner d = inherited_member(graph, supers, above, *outer, name);
      if (d.kind == DefinerKind::Found) bound.push_back({k, d.method, std::nullopt});
      continue;
    }
    // Java's I.super.m() calls the member of I, an interface the caller's
    // type names among its own, its own or one I inherits; Outer.super.m(),
    // from Outer or a class inside it, the member Outer's superclass has.
    if (const auto named = caller.lang == Jvm::java && complex ? qualified_super(view.first) : std::nullopt) {
      const std::optional<NodeId> owner = declaring_type(graph, site.from);
      const std::optional<NodeId> type =
          owner ? receiver_type_node(graph, site.from, *home, *named, names) : std::nullopt;
      const auto tk = type ? kind_of(graph.nav, *type) : std::nullopt;
      std::optional<NodeId> method;
      if (tk == nk::INTERFACE) {
        const auto direct = above.find(*owner);
        if (direct == above.end() || !std::ranges::binary_search(direct->second, *type)) continue;
        method = type_method(graph, *type, name);
        if (!method)
          if (const NearestDefiner d = inherited_member(graph, supers, above, *type, name);
              d.kind == DefinerKind::Found)
            method = d.method;
      } else if (tk == nk::CLASS && (*type == *owner || lies_in(graph, *owner, *type))) {
        if (const NearestDefiner d = inherited_member(graph, supers, above, *type, name, true);
            d.kind == DefinerKind::Found)
          method = d.method;
      }
      if (method) bound.push_back({k, *method, std::nullopt});
      continue;
    }
    // Kotlin's super<T>.m() calls T's member, its own or one T inherits.
    if (const auto named = caller.lang == Jvm::kotlin && complex ? named_super(view.first) : std::nullopt) {
      const std::optional<NodeId> type = receiver_type_node(graph, site.from, *home, *named, names);
      const auto tk = type ? kind_of(graph.nav, *type) : std::nullopt;
      if (tk != nk::CLASS && tk != nk::INTERFACE) continue;
      std::optional<NodeId> method = type_method(graph, *type, name);
      if (!method) {
        const NearestDefiner d = inherited_member(graph, supers, above, *type, name);
        if (d.kind == DefinerKind::Found) method = d.method;
      }
      if (method && !extended_type(graph, *method)) bound.push_back({k, *method, std::nullopt});
      continue;
    }
    // In an extension function a call on `this` is one on the receiver.
    std::optional<std::string> text;
    std::optional<NodeId> type;
    if (caller.extension && on_this(site)) {
      if (auto t = extended_type(graph, site.from)) text = std::string(*t);
    } else {
      text = receiver_type(graph, site);
    }
    if (text && !text->empty()) {
      type = receiver_type_node(graph, site.from, *home, *text, names);
    } else if (caller.lang == Jvm::java) {
      // Java's `new Kid().greet()`: the receiver makes an object of its type.
      if (const auto* c = std::get_if<CallQualifier::ComplexReceiver>(&site.qualifier.v))
        if (auto made = constructed_type(c->receiver))
          type = constructed_type_node(graph, site.from, *home, *made, names);
    }
    if (const auto tk = type ? kind_of(graph.nav, *type) : std::nullopt; tk == nk::CLASS || tk == nk::INTERFACE) {
      const NearestDefiner d = inherited_member(graph, supers, above, *type, name);
      if (d.kind == DefinerKind::Found) {
        if (!extended_type(graph, d.method)) {
          bound.push_back({k, d.method, std::nullopt});
          continue;
        }
      } else if (d.kind == DefinerKind::Ambiguous) {
        continue;
      }
    }
    if (by_name(site)) continue;
    // Java calls a Kotlin extension as a static function of its file's
    // class, never on the extended object.
    if (caller.lang != Jvm::kotlin || !extensions || !text || text->empty()) continue;
    if (type && declared_above(graph, above, *type, name)) continue;
    std::string_view simple = *text;
    if (size_t dot = simple.rfind('.'); dot != std::string_view::npos) simple.remove_prefix(dot + 1);
    // An extension calling its own name on its receiver calls a member the
    // type declares outside the repository: the extension would recurse.
    if (auto fn = extension_target(graph, *near, *home, site.from, simple, name);
        fn && !(*fn == site.from && on_this(site)))
      bound.push_back({k, *fn, BindRule::extension_function});
  }
  if (bound.empty()) return 0;

  std::vector<uint8_t> moves(graph.unresolved_calls.size(), 0);
  it = graph.unresolved_calls.begin();
  at = 0;
  for (const Bound& b : bound) {
    for (; at < b.at; ++at) ++it;
    const auto view = *it;
    push_site_call(graph, view.from, b.callee, b.rule ? word(*b.rule) : "inherited_method", view.line);
    if (b.rule) ++tally.calls[static_cast<size_t>(*b.rule)];
    moves[b.at] = 1;
  }
  SiteList moved;
  graph.unresolved_calls = compact_sites(std::move(graph.unresolved_calls), moves, &moved);
  return bound.size();
}

}  // namespace tarv_graph::calls
