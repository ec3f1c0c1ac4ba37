#include "graph/src/calls.h"

#include <algorithm>

#include <fmt/format.h>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "graph/src/implements.h"
#include "graph/src/receiver.h"
#include "graph/src/refs.h"

namespace tarv_graph::calls {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
using tarv_code_domain::CallQualifier;
using tarv_code_domain::CallSite;

std::optional<std::pair<NodeId, BindRule>> bare_call_target(const RepoGraph& graph, const types::NameMap* imports,
                                                            NodeId home, NodeId caller, std::string_view name) {
  if (imports) {
    if (auto it = imports->find(types::key(name)); it != imports->end()) return std::make_pair(it->second, BindRule::import_binding);
  }
  const auto& members = graph.symbols.module_members;
  if (auto mm = members.find(home); mm != members.end()) {
    if (auto it = mm->second.find(types::key(name)); it != mm->second.end()) return std::make_pair(it->second, BindRule::module_symbol);
  }
  const auto& nav = graph.nav;
  if (nav.parents.empty() || nav.node_kinds.empty()) return std::nullopt;
  NodeId cur = caller;
  for (size_t steps = 0; steps < nav.parents.size(); ++steps) {
    auto p = nav.parents.find(cur);
    if (p == nav.parents.end()) return std::nullopt;
    cur = p->second;
    if (kind_of(nav, cur) != nk::PACKAGE) continue;
    auto mm = members.find(cur);
    if (mm == members.end()) return std::nullopt;
    auto it = mm->second.find(types::key(name));
    if (it == mm->second.end()) return std::nullopt;
    return std::make_pair(it->second, BindRule::package_symbol);
  }
  return std::nullopt;
}

void resolve_calls(RepoGraph& graph, std::vector<CallSite> calls, const CallHook& hook, EvidenceTally& tally) {
  EnumHits enums;
  uint64_t package_base = 0;
  uint64_t iface_receiver = 0, iface_static = 0;
  BareFieldGate gate;
  ConstructedReceivers constructed;
  GlobalNames names(graph);

  auto bind = [&](const CallSite& site, NodeId callee, BindRule rule) {
    ++tally.calls[static_cast<size_t>(rule)];
    auto ev = graph_evidence("graph:calls", word(rule));
    ev.line = site.line;
    ev.basis = tarv_code_domain::evidence::Basis::site;
    push_edge(graph, site.from, callee, ec::CALLS, ev);
  };

  // Unbound sites are packed to the front of `calls` in order and handed
  // over at the end, so binding allocates nothing per unbound site.
  size_t unbound = 0;
  auto keep = [&](CallSite& site) {
    if (&calls[unbound] != &site) calls[unbound] = std::move(site);
    ++unbound;
  };
  for (CallSite& site : calls) {
    auto home = enclosing_home_module(graph, site.from);
    if (!home) {
      keep(site);
      continue;
    }
    const types::NameMap* imports = nullptr;
    if (auto it = graph.symbols.import_bindings.find(*home); it != graph.symbols.import_bindings.end()) {
      imports = &it->second;
    }
    bool bound = false;
    if (const auto* b = std::get_if<CallQualifier::Bare>(&site.qualifier.v)) {
      if (auto hit = bare_call_target(graph, imports, *home, site.from, b->name)) {
        bind(site, hit->first, hit->second);
        bound = true;
      }
    } else if (const auto* s = std::get_if<CallQualifier::SelfMethod>(&site.qualifier.v)) {
      if (auto cls = enclosing_class_or_struct(graph.nav, site.from)) {
        auto tm = graph.symbols.type_members.find(*cls);
        if (tm != graph.symbols.type_members.end()) {
          if (auto m = tm->second.find(s->name); m != tm->second.end()) {
            bind(site, m->second, BindRule::self_method);
            bound = true;
            if (kind_of(graph.nav, *cls) == nk::ENUM) {
              ++enums.self_method;
              enums.owners.push_back(*cls);
            }
          }
        }
      }
    } else if (const auto* a = std::get_if<CallQualifier::Attribute>(&site.qualifier.v)) {
      if (auto callee = resolve_attribute_target(graph, imports, a->base, a->name)) {
        bind(site, *callee, BindRule::attribute);
        bound = true;
        if (auto base = attribute_base(graph, imports, a->base)) {
          if (base->second == nk::ENUM) {
            ++enums.attribute;
            enums.owners.push_back(base->first);
          } else if (base->second == nk::INTERFACE) {
            ++iface_static;
          } else if (base->second == nk::PACKAGE) {
            ++package_base;
          }
        }
      }
    }
    if (bound) continue;
    if (auto callee = resolve_via_receiver_type(graph, site, *home, gate, constructed, names)) {
      bind(site, *callee, BindRule::receiver_type);
      if (is_interface_method(graph.nav, *callee)) ++iface_receiver;
      continue;
    }
    if (auto answer = hook.resolve(graph, site)) {
      ++tally.extra_hook;
      answer->second.line = site.line;
      answer->second.basis = tarv_code_domain::evidence::Basis::site;
      push_edge(graph, site.from, answer->first, ec::CALLS, answer->second);
      continue;
    }
    keep(site);
  }
  calls.resize(unbound);
  if (calls.capacity() / 2 > unbound) calls.shrink_to_fit();
  if (graph.unresolved_calls.empty()) {
    graph.unresolved_calls = std::move(calls);
  } else {
    graph.unresolved_calls.insert(graph.unresolved_calls.end(), std::make_move_iterator(calls.begin()),
                                  std::make_move_iterator(calls.end()));
  }

  if (package_base > 0) tarv_core::diag::linef("[resolve] package-base attribute calls bound: {}", package_base);
  if (enums.self_method + enums.attribute > 0) {
    tarv_core::diag::linef("[resolve] enum-owned calls bound: self_method={} attribute={} ext={}", enums.self_method,
                           enums.attribute, enums.ext(graph));
  }
  if (iface_receiver + iface_static > 0) {
    tarv_core::diag::linef("[iface] interface-method calls bound: {} (receiver={} static={})",
                           iface_receiver + iface_static, iface_receiver, iface_static);
  }
  if (auto m = gate.marker()) tarv_core::diag::line(*m);
  if (auto m = constructed.marker()) tarv_core::diag::line(*m);
}

// ---- inherited calls -------------------------------------------------------

std::optional<std::string> InheritStats::marker() const {
  if (self_bound + super_bound + ambiguous + abstract_implements == 0) return std::nullopt;
  return fmt::format(
      "[ts-inherit] calls bound through superclasses: {} (self={} super={} ambiguous={}) abstract implements={}",
      self_bound + super_bound, self_bound, super_bound, ambiguous, abstract_implements);
}

void InheritStats::report() const {
  if (auto m = marker()) tarv_core::diag::line(*m);
}

SupertypeMap superclasses(const RepoGraph& graph) {
  SupertypeMap out;
  if (graph.edges.empty() || graph.nav.node_kinds.empty()) return out;
  for (const auto& e : graph.edges) {
    if (e.category != ec::INHERITS_FROM) continue;
    if (kind_of(graph.nav, e.from) != nk::CLASS || kind_of(graph.nav, e.to) != nk::CLASS) continue;
    out[e.from].push_back(e.to);
  }
  for (auto& [cls, list] : out) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  return out;
}

void resolve_inherited_calls(RepoGraph& graph, InheritStats& stats) {
  SupertypeMap supers = superclasses(graph);
  std::vector<CallSite> pending = std::move(graph.unresolved_calls);
  graph.unresolved_calls.clear();
  std::vector<CallSite> kept;
  kept.reserve(pending.size());
  for (auto& site : pending) {
    const bool is_self = std::holds_alternative<CallQualifier::SelfMethod>(site.qualifier.v);
    const bool is_super = std::holds_alternative<CallQualifier::SuperMethod>(site.qualifier.v);
    if (!is_self && !is_super) {
      kept.push_back(std::move(site));
      continue;
    }
    auto cls = enclosing_class_or_struct(graph.nav, site.from);
    if (!cls || kind_of(graph.nav, *cls) != nk::CLASS) {
      kept.push_back(std::move(site));
      continue;
    }
    const std::string& name = site.qualifier.name();
    if (is_self) {
      auto tm = graph.symbols.type_members.find(*cls);
      if (tm != graph.symbols.type_members.end() && tm->second.contains(name)) {
        kept.push_back(std::move(site));
        continue;
      }
    }
    NearestDefiner d = nearest_definer(graph, supers, *cls, name);
    if (d.kind == DefinerKind::Found) {
      auto ev = graph_evidence("graph:calls", "inherited_method");
      ev.line = site.line;
      ev.basis = tarv_code_domain::evidence::Basis::site;
      push_edge(graph, site.from, d.method, ec::CALLS, ev);
      ++(is_super ? stats.super_bound : stats.self_bound);
      continue;
    }
    if (d.kind == DefinerKind::Ambiguous) ++stats.ambiguous;
    kept.push_back(std::move(site));
  }
  graph.unresolved_calls = std::move(kept);
}

}  // namespace tarv_graph::calls
