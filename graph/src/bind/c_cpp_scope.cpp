#include "graph/src/bind/c_cpp_scope.h"

#include <algorithm>

#include <fmt/format.h>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "graph/src/lookups.h"
#include "graph/src/receiver.h"

namespace tarv_graph::cpp_scope {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
using build::cpp_join;
using build::cpp_name;
using build::cpp_ns_prefixes;
using calls::kind_of;
using tarv_code_domain::CallQualifier;
using tarv_code_domain::NavFact;

namespace {

constexpr std::string_view kEmitter = "graph:cpp_scope";
constexpr size_t kIncludeSteps = 8;
constexpr int kBaseGenerations = 4;

bool is_class_like(std::optional<tarv_core::NodeKindId> k) { return k == nk::CLASS || k == nk::STRUCT; }

// A module named with its file's extension, for a C or C++ source file.
bool source_extension(std::string_view qname) {
  size_t seg = qname.rfind("::");
  std::string_view last = seg == std::string_view::npos ? qname : qname.substr(seg + 2);
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext = tarv_core::ascii::lower(last.substr(dot + 1));
  return ext == "c" || ext == "cc" || ext == "cpp" || ext == "cxx";
}

Evidence evidence(std::string_view emitter, std::string_view rule) { return calls::graph_evidence(emitter, rule); }

}  // namespace

Found Found::of(std::vector<NodeId> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.empty()) return none();
  if (ids.size() == 1) return one(ids.front());
  return ambiguous();
}

Found Found::any(const std::vector<std::optional<Found>>& outcomes) {
  std::vector<NodeId> ids;
  for (const auto& o : outcomes) {
    if (!o) continue;
    if (o->is_ambiguous()) return ambiguous();
    if (o->is_one()) ids.push_back(o->id);
  }
  return of(std::move(ids));
}

std::string module_dir(const RepoGraph& graph, NodeId module) {
  const auto q = graph.nav.node_qnames.find_text(module);
  if (!q) return {};
  size_t at = q->rfind("::");
  return at == std::string::npos ? std::string() : std::string(q->substr(0, at));
}

void add_namespace(std::set<std::string, std::less<>>& set, std::string_view ns) {
  while (!ns.empty()) {
    if (!set.emplace(ns).second) return;
    size_t at = ns.rfind("::");
    if (at == std::string_view::npos) return;
    ns = ns.substr(0, at);
  }
}

std::string def_scope(const RepoGraph& graph, NodeId node) {
  const auto& nav = graph.nav;
  auto p = nav.parents.find(node);
  if (p == nav.parents.end()) return {};
  NodeId parent = p->second;
  auto pk = kind_of(nav, parent);
  std::string base = pk == nk::CLASS || pk == nk::STRUCT || pk == nk::PACKAGE ? cpp_name(graph, parent) : std::string();
  const auto q = nav.node_qnames.find_text(node);
  const auto pq = nav.node_qnames.find_text(parent);
  const auto name = nav.node_names.find_text(node);
  if (!q || !pq || !name) return base;
  std::string_view rest = *q;
  if (!rest.starts_with(*pq) || rest.substr(pq->size()).substr(0, 2) != "::") return base;
  rest.remove_prefix(pq->size() + 2);
  if (rest.size() <= name->size() + 2 || !rest.ends_with(*name)) return base;
  std::string_view mid = rest.substr(0, rest.size() - name->size());
  if (!mid.ends_with("::")) return base;
  mid.remove_suffix(2);
  if (mid.empty()) return base;
  return cpp_join(base, mid);
}

Found method_of(const RepoGraph& graph, Found found, std::string_view name) {
  if (!found.is_one()) return found;
  auto tm = graph.symbols.type_members.find(found.id);
  if (tm == graph.symbols.type_members.end()) return Found::none();
  auto m = tm->second.find(types::key(name));
  return m == tm->second.end() ? Found::none() : Found::one(m->second);
}

CppScope CppScope::build(const RepoGraph& graph, const build::MemberMap& members) {
  CppScope s;
  const auto& nav = graph.nav;
  for (const auto& [member, container] : members)
    if (auto m = calls::enclosing_module(nav, container)) s.def_module[member] = *m;
  for (const auto& e : graph.edges) {
    if (e.category == ec::IMPORTS) {
      auto& l = s.includes[e.from];
      if (std::find(l.begin(), l.end(), e.to) == l.end()) l.push_back(e.to);
    } else if (e.category == ec::INHERITS_FROM && is_class_like(kind_of(nav, e.from)) &&
               is_class_like(kind_of(nav, e.to))) {
      auto& l = s.bases[e.from];
      if (std::find(l.begin(), l.end(), e.to) == l.end()) l.push_back(e.to);
    }
  }
  absl::flat_hash_map<NodeId, absl::flat_hash_set<std::string>> local_names;
  for (const auto& n : graph.nodes) {
    if (kind_of(nav, n.id) != nk::MODULE) continue;
    auto facts = nav.facts.find(n.id);
    if (facts == nav.facts.end()) continue;
    for (const auto& f : facts->second) {
      if (const auto* d = std::get_if<NavFact::DeclaresFn>(&f.v)) {
        add_namespace(s.namespaces, d->ns);
        s.protos[d->name][d->ns].push_back(Proto{d->ns, module_dir(graph, n.id), n.id});
      } else if (const auto* u = std::get_if<NavFact::UsingNamespace>(&f.v)) {
        s.usings.push_back(Using{u->within, u->ns, std::nullopt, n.id});
      } else if (const auto* u = std::get_if<NavFact::UsingName>(&f.v)) {
        s.usings.push_back(Using{u->within, u->ns, u->name, n.id});
      } else if (const auto* l = std::get_if<NavFact::InternalFn>(&f.v)) {
        local_names[n.id].insert(l->name);
      }
    }
  }
  for (const auto& n : graph.nodes) {
    auto k = kind_of(nav, n.id);
    if (k == nk::PACKAGE) {
      add_namespace(s.namespaces, cpp_name(graph, n.id));
      continue;
    }
    auto m = calls::enclosing_module(nav, n.id);
    if (!m) continue;
    if (is_class_like(k)) {
      s.types[cpp_name(graph, n.id)].emplace_back(n.id, *m);
      continue;
    }
    if (k != nk::FUNCTION) continue;
    auto p = nav.parents.find(n.id);
    if (p == nav.parents.end()) continue;
    auto pk = kind_of(nav, p->second);
    if (pk != nk::PACKAGE && pk != nk::MODULE) continue;
    const auto name = nav.node_names.find_text(n.id);
    if (!name || name->find("::") != std::string::npos) continue;
    std::string ns = def_scope(graph, n.id);
    add_namespace(s.namespaces, ns);
    bool external = false;
    if (const auto mq = nav.node_qnames.find_text(*m); mq && source_extension(*mq)) {
      auto ln = local_names.find(*m);
      external = ln == local_names.end() || !ln->second.contains(types::key(*name));
    }
    auto& defs = s.fndefs[std::string(*name)][ns];
    defs.push_back(FnDef{module_dir(graph, *m), std::move(ns), n.id, *m, external});
  }
  for (const auto& [key, _] : s.types) {
    std::string_view k = key;
    for (size_t at = k.find("::"); at != std::string_view::npos; at = k.find("::", at + 2))
      s.type_prefixes[std::string(k.substr(at + 2))].emplace_back(k.substr(0, at));
  }
  return s;
}

// The modules up to eight include steps away, the module itself included.
std::shared_ptr<const ModuleSet> CppScope::visible(NodeId module) {
  if (auto it = visible_memo.find(module); it != visible_memo.end()) return it->second;
  auto set = std::make_shared<ModuleSet>();
  set->insert(module);
  std::vector<NodeId> frontier{module};
  for (size_t step = 0; step < kIncludeSteps && !frontier.empty(); ++step) {
    std::vector<NodeId> next;
    for (NodeId m : frontier) {
      auto inc = includes.find(m);
      if (inc == includes.end()) continue;
      for (NodeId t : inc->second)
        if (set->insert(t).second) next.push_back(t);
    }
    frontier = std::move(next);
  }
  std::shared_ptr<const ModuleSet> out = std::move(set);
  visible_memo.emplace(module, out);
  return out;
}

template <typename T>
const std::vector<T>* CppScope::in_ns(const std::map<std::string, ByNs<T>, std::less<>>& table, std::string_view name,
                                      std::string_view ns) {
  auto by_name = table.find(name);
  if (by_name == table.end()) return nullptr;
  auto by_ns = by_name->second.find(ns);
  return by_ns == by_name->second.end() ? nullptr : &by_ns->second;
}

bool CppScope::declared(const ModuleSet& v, std::string_view ns, std::string_view name) const {
  const auto* ps = in_ns(protos, name, ns);
  return ps && std::any_of(ps->begin(), ps->end(), [&](const Proto& p) { return v.contains(p.module); });
}

// The external definitions of ns::name; several are told apart by the
// directories of the headers that declare the name.
Found CppScope::external(const ModuleSet& v, std::string_view ns, std::string_view name) const {
  const auto* ds = in_ns(fndefs, name, ns);
  if (!ds) return Found::none();
  std::vector<const FnDef*> defs;
  std::vector<NodeId> ids;
  for (const auto& d : *ds)
    if (d.external) {
      defs.push_back(&d);
      ids.push_back(d.id);
    }
  Found f = Found::of(std::move(ids));
  if (!f.is_ambiguous()) return f;
  std::set<std::string_view> dirs;
  if (const auto* ps = in_ns(protos, name, ns))
    for (const auto& p : *ps)
      if (v.contains(p.module)) dirs.insert(p.dir);
  std::vector<NodeId> in_dirs;
  for (const auto* d : defs)
    if (dirs.contains(d->dir)) in_dirs.push_back(d->id);
  Found g = Found::of(std::move(in_dirs));
  return g.is_none() ? Found::ambiguous() : g;
}

Found CppScope::ns_function(const ModuleSet& v, std::string_view ns, std::string_view name) const {
  std::vector<NodeId> ids;
  if (const auto* ds = in_ns(fndefs, name, ns))
    for (const auto& d : *ds)
      if (v.contains(d.module)) ids.push_back(d.id);
  if (!ids.empty()) return Found::of(std::move(ids));
  if (declared(v, ns, name)) return external(v, ns, name);
  return Found::none();
}

std::optional<std::string> CppScope::resolve_ns(std::string_view within, std::string_view name) const {
  if (name.starts_with("::")) {
    std::string_view rest = name.substr(2);
    if (namespaces.contains(rest)) return std::string(rest);
    return std::nullopt;
  }
  for (const auto& p : cpp_ns_prefixes(within)) {
    std::string candidate = cpp_join(p, name);
    if (namespaces.contains(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<Found> CppScope::visible_type(const ModuleSet& v, std::string_view name) const {
  auto it = types.find(name);
  if (it == types.end()) return std::nullopt;
  std::vector<NodeId> ids;
  for (const auto& [type, module] : it->second)
    if (v.contains(module)) ids.push_back(type);
  if (ids.empty()) return std::nullopt;
  return Found::of(std::move(ids));
}

Found CppScope::lookup_type(const ModuleSet& v, const UsingIndex& ui, std::string_view scope,
                            std::string_view name) const {
  if (name.empty()) return Found::none();
  if (name.starts_with("::")) return visible_type(v, name.substr(2)).value_or(Found::none());
  const std::vector<std::string> prefixes = cpp_ns_prefixes(scope);
  for (const auto& p : prefixes)
    if (auto f = visible_type(v, cpp_join(p, name))) return *f;
  // Through the usings of the scope's prefixes, as the using rule of bare
  // calls reads them; one ambiguous type makes the outcome ambiguous.
  std::string_view first = name.substr(0, name.find("::"));
  std::vector<std::optional<Found>> outcomes;
  auto take = [&](std::string_view ns) { outcomes.push_back(visible_type(v, cpp_join(ns, name))); };
  for (const auto& p : prefixes)
    if (auto g = ui.declarations.find(p); g != ui.declarations.end())
      if (auto d = g->second.find(types::key(first)); d != g->second.end())
        for (const auto& ns : d->second) take(ns);
  Found f = Found::any(outcomes);
  if (!f.is_none()) return f;
  outcomes.clear();
  auto named = type_prefixes.find(types::key(name));
  for (const auto& p : prefixes) {
    auto g = ui.directives.find(p);
    if (g == ui.directives.end()) continue;
    if (named != type_prefixes.end() && named->second.size() < g->second.size()) {
      for (const auto& ns : named->second)
        if (g->second.contains(ns)) take(ns);
      if (g->second.contains("")) take("");
    } else if (named != type_prefixes.end() || g->second.contains("")) {
      for (const auto& ns : g->second) take(ns);
    }
  }
  return Found::any(outcomes);
}

// Breadth first through the base classes, four generations at most.
Found CppScope::base_member(const RepoGraph& graph, NodeId cls, std::string_view name) const {
  absl::flat_hash_set<NodeId> seen{cls};
  std::vector<NodeId> generation;
  if (auto b = bases.find(cls); b != bases.end()) generation = b->second;
  for (int g = 0; g < kBaseGenerations; ++g) {
    std::vector<NodeId> fresh;
    for (NodeId c : generation)
      if (seen.insert(c).second) fresh.push_back(c);
    if (fresh.empty()) return Found::none();
    std::vector<NodeId> hits;
    for (NodeId c : fresh) {
      auto tm = graph.symbols.type_members.find(c);
      if (tm == graph.symbols.type_members.end()) continue;
      if (auto m = tm->second.find(types::key(name)); m != tm->second.end()) hits.push_back(m->second);
    }
    if (!hits.empty()) return Found::of(std::move(hits));
    generation.clear();
    for (NodeId c : fresh)
      if (auto b = bases.find(c); b != bases.end()) generation.insert(generation.end(), b->second.begin(), b->second.end());
  }
  return Found::none();
}

std::optional<std::pair<NodeId, Evidence>> CppScope::answer(Found f, uint64_t& counter, std::string_view rule) {
  if (f.is_ambiguous()) ++ambiguous;
  if (!f.is_one()) return std::nullopt;
  ++counter;
  return std::make_pair(f.id, evidence(kEmitter, rule));
}

std::optional<std::pair<NodeId, Evidence>> CppScope::settle(Found f) { return answer(f, qualified, "qualified"); }

const CppScope::UsingIndex& CppScope::using_index(NodeId module) {
  if (auto it = using_memo.find(module); it != using_memo.end()) return it->second;
  UsingIndex ui;
  const auto v = visible(module);
  for (const auto& u : usings) {
    if (!v->contains(u.module)) continue;
    std::string ns = resolve_ns(u.within, u.ns).value_or(u.ns);
    if (u.name) {
      ui.declarations[u.within][*u.name].push_back(std::move(ns));
    } else {
      ui.directives[u.within].insert(std::move(ns));
    }
  }
  return using_memo.emplace(module, std::move(ui)).first->second;
}

// A using applies where it stands and in every scope nested in it, so the
// usings of a scope are the groups of its prefixes. Several usings naming
// one namespace, and the order they stand in, change nothing: any
// ambiguous namespace makes the rule ambiguous, else the distinct targets
// decide.
CppScope::BareOutcome CppScope::bare(const ModuleSet& v, const UsingIndex& ui, std::string_view scope,
                                     std::string_view name) const {
  const std::vector<std::string> prefixes = cpp_ns_prefixes(scope);
  for (const auto& p : prefixes)
    if (declared(v, p, name)) return {BareOutcome::Rule::Prototype, external(v, p, name)};
  auto defs = fndefs.find(name);
  auto decls = protos.find(name);
  // No namespace defines or declares the name: every lookup below is none.
  if (defs == fndefs.end() && decls == protos.end()) return {BareOutcome::Rule::Using, Found::none()};
  std::vector<NodeId> ids;
  bool ambiguous_ns = false;
  auto take = [&](std::string_view ns) {
    Found f = ns_function(v, ns, name);
    if (f.is_ambiguous()) ambiguous_ns = true;
    if (f.is_one()) ids.push_back(f.id);
  };
  for (const auto& p : prefixes)
    if (auto g = ui.declarations.find(p); g != ui.declarations.end())
      if (auto d = g->second.find(types::key(name)); d != g->second.end())
        for (const auto& ns : d->second) take(ns);
  if (ambiguous_ns) return {BareOutcome::Rule::AmbiguousUsing, Found::ambiguous()};
  if (Found f = Found::of(ids); !f.is_none()) return {BareOutcome::Rule::Using, f};
  // Directives: only the namespaces that define or declare the name can
  // give a target; the smaller of the two sets is walked.
  std::set<std::string_view> named;
  if (defs != fndefs.end())
    for (const auto& [ns, _] : defs->second) named.insert(ns);
  if (decls != protos.end())
    for (const auto& [ns, _] : decls->second) named.insert(ns);
  for (const auto& p : prefixes) {
    auto g = ui.directives.find(p);
    if (g == ui.directives.end()) continue;
    if (named.size() < g->second.size()) {
      for (std::string_view ns : named)
        if (g->second.contains(types::key(ns))) take(ns);
    } else {
      for (const auto& ns : g->second) take(ns);
    }
  }
  if (ambiguous_ns) return {BareOutcome::Rule::AmbiguousUsing, Found::ambiguous()};
  return {BareOutcome::Rule::Using, Found::of(std::move(ids))};
}

std::optional<NodeId> CppScope::module_of(const RepoGraph& graph, NodeId caller) const {
  if (auto d = def_module.find(caller); d != def_module.end()) return d->second;
  return calls::enclosing_module(graph.nav, caller);
}

bool CppScope::hides_top_level(const RepoGraph& graph, const CallSite& site) {
  const auto* b = std::get_if<CallQualifier::Bare>(&site.qualifier.v);
  if (!b || (!protos.contains(b->name) && !fndefs.contains(b->name))) return false;
  std::string scope = def_scope(graph, site.from);
  if (scope.empty()) return false;
  auto m = module_of(graph, site.from);
  if (!m) return false;
  auto v = visible(*m);
  for (const auto& p : cpp_ns_prefixes(scope)) {
    if (p.empty()) continue;
    if (declared(*v, p, b->name)) return true;
    if (const auto* ds = in_ns(fndefs, b->name, p))
      for (const auto& d : *ds)
        if (v->contains(d.module)) return true;
  }
  return false;
}

std::optional<std::pair<NodeId, Evidence>> CppScope::resolve(const RepoGraph& graph, const CallSite& site) {
  const auto& nav = graph.nav;
  NodeId c = site.from;
  auto module_of = [&]() { return this->module_of(graph, c); };

  if (const auto* b = std::get_if<CallQualifier::Bare>(&site.qualifier.v)) {
    const std::string& name = b->name;
    if (usings.empty() && !protos.contains(name)) return std::nullopt;
    auto m = module_of();
    if (!m) return std::nullopt;
    std::string scope = def_scope(graph, c);
    // Every call of one name from one scope of one file has the same
    // outcome; only the counters are kept per call.
    auto key = std::make_tuple(*m, std::move(scope), name);
    auto memo = bare_memo.find(key);
    if (memo == bare_memo.end()) {
      const auto& [module, at, called] = key;
      memo = bare_memo.emplace(key, bare(*visible(module), using_index(module), at, called)).first;
    }
    const BareOutcome& o = memo->second;
    if (o.rule == BareOutcome::Rule::Prototype) return answer(o.found, prototype, "prototype");
    if (o.rule == BareOutcome::Rule::AmbiguousUsing) {
      ++ambiguous;
      return std::nullopt;
    }
    return answer(o.found, using_, "using");
  }

  if (const auto* s = std::get_if<CallQualifier::SelfMethod>(&site.qualifier.v)) {
    auto cls = calls::enclosing_class_or_struct(nav, c);
    if (!cls) return std::nullopt;
    uint64_t uncounted = 0;
    return answer(base_member(graph, *cls, s->name), uncounted, "implicit_this");
  }

  const auto* a = std::get_if<CallQualifier::Attribute>(&site.qualifier.v);
  const auto* r = std::get_if<CallQualifier::ComplexReceiver>(&site.qualifier.v);
  if (!a && !r) return std::nullopt;
  const std::string& name = a ? a->name : r->name;
  if (name.empty()) return std::nullopt;
  auto m = module_of();
  if (!m) return std::nullopt;
  auto v = visible(*m);
  std::string scope = def_scope(graph, c);
  if (auto t = calls::receiver_type(graph, site))
    return answer(method_of(graph, lookup_type(*v, using_index(*m), scope, *t), name), receiver_using,
                  "receiver_using");
  if (!a) return std::nullopt;
  const std::string& base = a->base;
  if (auto lt = nav.local_types.find(c); lt != nav.local_types.end() && lt->second.contains(base)) return std::nullopt;
  if (auto cls = calls::enclosing_class_or_struct(nav, c)) {
    auto ft = nav.field_types.find(*cls);
    if (ft != nav.field_types.end() && ft->second.contains(base)) return std::nullopt;
  }
  if (base.empty()) return settle(ns_function(*v, "", name));
  Found t = lookup_type(*v, using_index(*m), scope, base);
  if (t.is_none()) {
    auto ns = resolve_ns(scope, base);
    if (!ns) return std::nullopt;
    return settle(ns_function(*v, *ns, name));
  }
  return settle(method_of(graph, t, name));
}

std::string CppScope::marker(uint64_t implicit_this) const {
  return fmt::format("[cpp-scope] implicit_this={} qualified={} receiver_using={} prototype={} using={} ambiguous={}",
                     implicit_this, qualified, receiver_using, prototype, using_, ambiguous);
}

uint64_t implicit_this(const RepoGraph& graph, const CppScope& scope, std::vector<CallSite>& calls) {
  const auto& nav = graph.nav;
  if (calls.empty() || nav.node_kinds.empty()) return 0;
  uint64_t n = 0;
  for (auto& site : calls) {
    const auto* b = std::get_if<CallQualifier::Bare>(&site.qualifier.v);
    if (!b || kind_of(nav, site.from) != nk::METHOD) continue;
    auto k = calls::enclosing_class_or_struct(nav, site.from);
    if (!k) continue;
    if (const auto kn = nav.node_names.find_text(*k); kn && *kn == b->name) continue;
    bool member = false;
    if (auto tm = graph.symbols.type_members.find(*k); tm != graph.symbols.type_members.end())
      member = tm->second.contains(b->name);
    if (!member) member = scope.base_member(graph, *k, b->name).is_one();
    if (!member) continue;
    site.qualifier.v = CallQualifier::SelfMethod{b->name};
    ++n;
  }
  return n;
}

}  // namespace tarv_graph::cpp_scope
