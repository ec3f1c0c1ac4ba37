#include "graph/src/implements.h"

#include <algorithm>

#include <absl/container/flat_hash_set.h>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "graph/src/bind/go_scan.h"
#include "graph/src/build_tasks.h"

namespace tarv_graph::calls {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
using tarv_core::Confidence;

namespace {

struct Candidate {
  NodeId method;
  NodeId iface_method;
  Confidence confidence;
  bool promoted;
};

absl::flat_hash_set<std::pair<NodeId, NodeId>> implements_pairs(const RepoGraph& graph) {
  absl::flat_hash_set<std::pair<NodeId, NodeId>> out;
  for (const auto& e : graph.edges)
    if (e.category == ec::IMPLEMENTS) out.insert({e.from, e.to});
  return out;
}

}  // namespace

bool is_interface_method(const tarv_code_domain::CodeNav& nav, NodeId method) {
  auto p = nav.parents.find(method);
  if (p == nav.parents.end()) return false;
  return kind_of(nav, p->second) == nk::INTERFACE;
}

size_t emit_method_level_implements_with(RepoGraph& graph, const InheritedMethodHook& hook) {
  const auto& sym = graph.symbols;
  // The IMPLEMENTS edges and then their method pairs are picked out on the
  // pool in edge order; the list is read before any edge is appended.
  struct Link {
    NodeId from, to;
    Confidence confidence;
  };
  const auto links = build::scan_in_order<Link>(graph.edges.size(), [&](size_t i, std::vector<Link>& out) {
    const auto& e = graph.edges[i];
    if (e.category == ec::IMPLEMENTS) out.push_back({e.from, e.to, e.confidence});
  });
  absl::flat_hash_set<std::pair<NodeId, NodeId>> existing;
  existing.reserve(links.size());
  for (const auto& l : links) existing.insert({l.from, l.to});
  auto cands = build::scan_in_order<Candidate>(links.size(), [&](size_t i, std::vector<Candidate>& out) {
    const Link& l = links[i];
    if (kind_of(graph.nav, l.to) != nk::INTERFACE) return;
    auto im = sym.interface_members.find(l.to);
    if (im == sym.interface_members.end()) return;
    auto tm = sym.type_members.find(l.from);
    for (const auto& [name, iface_method] : im->second) {
      if (tm != sym.type_members.end()) {
        if (auto m = tm->second.find(name); m != tm->second.end()) {
          out.push_back({m->second, iface_method, l.confidence, false});
          continue;
        }
      }
      if (auto m = hook.method(l.from, name)) out.push_back({*m, iface_method, l.confidence, true});
    }
  });
  build::tasks::sort(cands.begin(), cands.end(), [](const Candidate& a, const Candidate& b) {
    if (a.method != b.method) return a.method < b.method;
    if (a.iface_method != b.iface_method) return a.iface_method < b.iface_method;
    if (a.confidence != b.confidence) return a.confidence < b.confidence;
    return a.promoted < b.promoted;
  });
  // Which candidates become edges is settled in order; the edges, each with
  // its own copy of one of two evidence records, are made on the pool.
  std::vector<const Candidate*> kept;
  const Candidate* prev = nullptr;
  for (const auto& c : cands) {
    bool dup = prev && prev->method == c.method && prev->iface_method == c.iface_method;
    if (!dup) prev = &c;
    if (dup || existing.contains({c.method, c.iface_method})) continue;
    kept.push_back(&c);
  }
  const tarv_core::Cell same_name = graph_evidence("graph:iface", "same_name").to_cell();
  const tarv_core::Cell promoted = graph_evidence("graph:iface", "promoted_method").to_cell();
  build::tasks::append_made(graph.edges, kept.size(), 4096, [&](size_t i) {
    const Candidate& c = *kept[i];
    return tarv_core::Edge{c.method, c.iface_method, ec::IMPLEMENTS, c.confidence, {c.promoted ? promoted : same_name}};
  });
  const size_t appended = kept.size();
  report_method_level_implements(graph, appended);
  return appended;
}

void report_method_level_implements(const RepoGraph& graph, size_t appended) {
  if (appended > 0) {
    tarv_core::diag::linef("[iface] method-level implements: {} (interfaces={})", appended,
                           graph.symbols.interface_members.size());
  }
}

size_t emit_method_level_implements(RepoGraph& graph) {
  return emit_method_level_implements_with(graph, NoInheritedMethodHook::instance());
}

void emit_abstract_implements(RepoGraph& graph, InheritStats& stats) {
  SupertypeMap supers = superclasses(graph);
  const tarv_code_domain::NavFact abstract_marker{tarv_code_domain::NavFact::ClassMethod{}};
  std::vector<std::pair<NodeId, NodeId>> pairs;
  for (const auto& [cls, list] : supers) {
    auto tm = graph.symbols.type_members.find(cls);
    if (tm == graph.symbols.type_members.end()) continue;
    std::vector<std::pair<std::string_view, NodeId>> methods(tm->second.begin(), tm->second.end());
    std::sort(methods.begin(), methods.end());
    for (const auto& [name, method] : methods) {
      NearestDefiner d = nearest_definer(graph, supers, cls, name);
      if (d.kind != DefinerKind::Found || graph.nav.facts.empty()) continue;
      auto f = graph.nav.facts.find(d.method);
      if (f == graph.nav.facts.end()) continue;
      if (std::find(f->second.begin(), f->second.end(), abstract_marker) != f->second.end())
        pairs.emplace_back(method, d.method);
    }
  }
  auto existing = implements_pairs(graph);
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  for (const auto& [method, definer] : pairs) {
    if (existing.contains({method, definer})) continue;
    push_edge(graph, method, definer, ec::IMPLEMENTS, graph_evidence("graph:iface", "abstract_override"));
    ++stats.abstract_implements;
  }
}

}  // namespace tarv_graph::calls
