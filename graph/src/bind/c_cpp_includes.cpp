#include "graph/src/bind/c_cpp_includes.h"

#include <algorithm>

#include <fmt/format.h>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "graph/src/lookups.h"

namespace tarv_graph::build {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
using tarv_code_domain::CallQualifier;

CppCallScope CppCallScope::build(const RepoGraph& graph, MemberMap members) {
  CppCallScope s;
  s.members = std::move(members);
  for (const auto& e : graph.edges) {
    if (e.category != ec::IMPORTS) continue;
    auto& l = s.includes[e.from];
    if (std::find(l.begin(), l.end(), e.to) == l.end()) l.push_back(e.to);
  }
  return s;
}

std::optional<std::pair<NodeId, tarv_code_domain::evidence::Evidence>> CppCallScope::resolve(
    const RepoGraph& graph, const tarv_code_domain::CallSite& site, const std::function<bool()>& hidden) {
  const auto* b = std::get_if<CallQualifier::Bare>(&site.qualifier.v);
  if (!b) return std::nullopt;
  const auto& nav = graph.nav;
  const auto& scopes = graph.symbols.module_members;
  auto name = types::key(b->name);
  NodeId origin = site.from;

  // The namespaces and file the caller's definition stands in, innermost
  // first: an out-of-line member's where it is defined, any other caller's
  // above it (a class's namespaces for a method).
  std::optional<NodeId> start;
  if (auto def = members.find(site.from); def != members.end()) {
    origin = def->second;
    start = def->second;
  } else if (auto p = nav.parents.find(site.from); p != nav.parents.end()) {
    start = p->second;
  }
  if (start) {
    NodeId k = *start;
    for (size_t moves = 0; moves <= nav.parents.size(); ++moves) {
      if (auto sc = scopes.find(k); sc != scopes.end())
        if (auto hit = sc->second.find(name); hit != sc->second.end())
          return std::make_pair(hit->second, calls::graph_evidence("graph:cpp_members", "defining_scope"));
      if (calls::kind_of(nav, k) == nk::MODULE) break;
      auto p = nav.parents.find(k);
      if (p == nav.parents.end()) break;
      k = p->second;
    }
  }

  auto m = calls::enclosing_module(nav, origin);
  if (!m) return std::nullopt;
  auto inc = includes.find(*m);
  if (inc == includes.end()) return std::nullopt;
  std::vector<NodeId> hits;
  for (NodeId t : inc->second)
    if (auto sc = scopes.find(t); sc != scopes.end())
      if (auto hit = sc->second.find(name); hit != sc->second.end()) hits.push_back(hit->second);
  std::sort(hits.begin(), hits.end());
  hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
  if (hits.size() > 1) ++ambiguous;
  if (hits.size() != 1 || (hidden && hidden())) return std::nullopt;
  ++bound;
  return std::make_pair(hits.front(), calls::graph_evidence("graph:c_includes", "include"));
}

std::optional<std::string> CppCallScope::marker() const {
  if (bound + ambiguous == 0) return std::nullopt;
  return fmt::format("[c-includes] bare calls bound through a direct #include: {} (ambiguous={})", bound, ambiguous);
}

void CppCallScope::report() const {
  if (auto m = marker()) tarv_core::diag::line(*m);
}

}  // namespace tarv_graph::build
