#include "graph/src/bind/c_cpp_members.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "graph/src/build.h"
#include "graph/src/lookups.h"

namespace tarv_graph::build {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
using calls::kind_of;

namespace {

constexpr std::string_view kEmitter = "graph:cpp_members";

std::string_view text_or_empty(const tarv_code_domain::IdTextMap& map, NodeId id) {
  return map.find_text(id).value_or(std::string_view());
}

std::string_view before_last_sep(std::string_view qname) {
  size_t at = qname.rfind("::");
  return at == std::string_view::npos ? std::string_view() : qname.substr(0, at);
}

bool is_class_like(std::optional<tarv_core::NodeKindId> k) { return k == nk::CLASS || k == nk::STRUCT; }

struct TypeRef {
  std::string qname;
  std::string dir;
  NodeId id;
};

// The repository's types by C++ name and its namespace names, with an index
// from every "::"-suffix of a type name to the names ending in it.
struct CppTypes {
  std::map<std::string, std::vector<TypeRef>, std::less<>> types;
  std::set<std::string, std::less<>> namespaces;
  absl::flat_hash_map<std::string, std::vector<const std::vector<TypeRef>*>> by_suffix;

  static CppTypes of(const RepoGraph& graph) {
    CppTypes t;
    const auto& nav = graph.nav;
    for (const auto& n : graph.nodes) {
      auto k = kind_of(nav, n.id);
      if (k == nk::PACKAGE) {
        t.namespaces.insert(cpp_name(graph, n.id));
        continue;
      }
      if (!is_class_like(k)) continue;
      const auto q = nav.node_qnames.find_text(n.id);
      if (!q) continue;
      auto m = calls::enclosing_module(nav, n.id);
      if (!m) continue;
      const auto mq = nav.node_qnames.find_text(*m);
      if (!mq) continue;
      if (q->size() > mq->size() + 2 && q->starts_with(*mq) && q->compare(mq->size(), 2, "::") == 0) continue;
      t.types[cpp_name(graph, n.id)].push_back(TypeRef{std::string(*q), std::string(before_last_sep(*mq)), n.id});
    }
    // Keys are visited in ascending order, so every suffix list is too.
    for (const auto& [key, refs] : t.types) {
      std::string_view k = key;
      for (size_t at = k.find("::"); at != std::string_view::npos; at = k.find("::", at + 2))
        t.by_suffix[std::string(k.substr(at + 2))].push_back(&refs);
    }
    return t;
  }
};

enum class Outcome { Taken, Namespace, Ambiguous, Unbound };

}  // namespace

std::string cpp_name(const RepoGraph& graph, NodeId id) {
  const auto& nav = graph.nav;
  std::vector<std::string_view> names;
  NodeId cur = id;
  for (size_t moves = 0;; ++moves) {
    auto k = kind_of(nav, cur);
    if (!(k == nk::CLASS || k == nk::PACKAGE || k == nk::STRUCT)) break;
    if (const auto n = nav.node_names.find_text(cur)) names.push_back(*n);
    auto p = nav.parents.find(cur);
    if (p == nav.parents.end() || moves >= nav.parents.size()) break;
    cur = p->second;
  }
  std::string out;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!out.empty()) out += "::";
    out += *it;
  }
  return out;
}

std::string cpp_join(std::string_view prefix, std::string_view name) {
  if (prefix.empty()) return std::string(name);
  std::string out(prefix);
  out += "::";
  out += name;
  return out;
}

std::vector<std::string> cpp_ns_prefixes(std::string_view scope) {
  std::vector<std::string> out;
  if (scope.empty()) return {std::string()};
  std::string_view s = scope;
  for (;;) {
    out.emplace_back(s);
    size_t at = s.rfind("::");
    if (at == std::string_view::npos) break;
    s = s.substr(0, at);
  }
  out.emplace_back();
  return out;
}

std::optional<std::string> OutOfLineStats::marker() const {
  if (bound + namespace_fns + ambiguous + unbound == 0) return std::nullopt;
  return fmt::format(
      "[cpp-members] out-of-line members bound: {} (by_name={} renamed={} namespace_fns={} ambiguous={} unbound={})",
      bound, by_name, renamed, namespace_fns, ambiguous, unbound);
}

void OutOfLineStats::report() const {
  if (auto m = marker()) tarv_core::diag::line(*m);
}

OutOfLine bind_out_of_line(RepoGraph& graph, std::vector<tarv_code_domain::CallSite>& calls,
                           std::vector<tarv_code_domain::UnresolvedRef>& refs) {
  OutOfLine out;
  auto& nav = graph.nav;
  bool any_method = std::any_of(nav.node_kinds.begin(), nav.node_kinds.end(),
                                [](const auto& e) { return e.second == nk::METHOD; });
  if (!any_method) return out;
  auto& st = out.stats;

  // Container tables: the modules and namespaces, and the classes, that list
  // each METHOD as a child.
  absl::flat_hash_map<NodeId, std::vector<NodeId>> module_lists, class_lists;
  for (const auto& [container, children] : nav.children) {
    auto ck = kind_of(nav, container);
    bool module_like = ck == nk::MODULE || ck == nk::PACKAGE;
    if (!module_like && !is_class_like(ck)) continue;
    auto& lists = module_like ? module_lists : class_lists;
    for (NodeId child : children) {
      if (kind_of(nav, child) != nk::METHOD) continue;
      auto& l = lists[child];
      if (std::find(l.begin(), l.end(), container) == l.end()) l.push_back(container);
    }
  }
  auto by_qname = [&](NodeId a, NodeId b) {
    std::string_view qa = text_or_empty(nav.node_qnames, a), qb = text_or_empty(nav.node_qnames, b);
    if (int c = qa.compare(qb); c != 0) return c < 0;
    return a < b;
  };
  for (auto* lists : {&module_lists, &class_lists})
    for (auto& [_, l] : *lists) std::stable_sort(l.begin(), l.end(), by_qname);

  std::optional<CppTypes> types;
  std::vector<Placement> placements;
  for (const auto& n : graph.nodes) {
    const auto qname = nav.node_qnames.find_text(n.id);
    const auto name = nav.node_names.find_text(n.id);
    auto ml = module_lists.find(n.id);
    if (!qname || !name || ml == module_lists.end() || ml->second.empty()) continue;
    const auto& modules = ml->second;
    auto parent = nav.parents.find(n.id);
    std::optional<NodeId> parent_id;
    if (parent != nav.parents.end()) parent_id = parent->second;
    NodeId container = modules.front();
    if (parent_id && std::find(modules.begin(), modules.end(), *parent_id) != modules.end()) container = *parent_id;
    std::string_view full = *name;
    size_t cut = full.rfind("::");
    std::string_view qualifier = cut == std::string_view::npos ? std::string_view() : full.substr(0, cut);
    std::string_view member = cut == std::string_view::npos ? full : full.substr(cut + 2);
    std::optional<NodeId> cls;
    if (parent_id && is_class_like(kind_of(nav, *parent_id))) {
      cls = parent_id;
    } else if (auto cl = class_lists.find(n.id); cl != class_lists.end() && !cl->second.empty()) {
      cls = cl->second.front();
    }
    if (cls) {
      placements.push_back(
          Placement{cls, modules, std::string(*qname), std::string(member), n.id, container, *cls, nk::METHOD});
      ++st.bound;
      continue;
    }
    if (qualifier.empty()) continue;

    if (!types) types = CppTypes::of(graph);
    std::string scope = kind_of(nav, container) == nk::PACKAGE ? cpp_name(graph, container) : std::string();
    std::string def_dir;
    if (auto m = calls::enclosing_module(nav, container))
      def_dir = std::string(before_last_sep(text_or_empty(nav.node_qnames, *m)));
    Outcome outcome = Outcome::Unbound;
    const TypeRef* taken = nullptr;
    bool decided = false;
    for (const auto& p : cpp_ns_prefixes(scope)) {
      std::string candidate = cpp_join(p, qualifier);
      if (auto t = types->types.find(candidate); t != types->types.end()) {
        decided = true;
        if (t->second.size() == 1) {
          taken = &t->second.front();
        } else {
          for (const auto& r : t->second) {
            if (r.dir != def_dir) continue;
            if (taken) {
              taken = nullptr;
              break;
            }
            taken = &r;
          }
        }
        outcome = taken ? Outcome::Taken : Outcome::Ambiguous;
        break;
      }
      if (types->namespaces.contains(candidate)) {
        decided = true;
        outcome = Outcome::Namespace;
        break;
      }
    }
    if (!decided) {
      if (auto s = types->by_suffix.find(std::string(qualifier)); s != types->by_suffix.end()) {
        size_t total = 0;
        for (const auto* refs : s->second) {
          total += refs->size();
          if (!refs->empty()) taken = &refs->front();
        }
        if (total != 1) taken = nullptr;
      }
      if (taken) {
        ++st.by_name;
        outcome = Outcome::Taken;
      }
    }
    if (outcome == Outcome::Taken) {
      std::string q = taken->qname + "::" + std::string(member);
      ++st.bound;
      if (q != *qname) ++st.renamed;
      placements.push_back(
          Placement{taken->id, modules, std::move(q), std::string(member), n.id, container, taken->id, nk::METHOD});
      continue;
    }
    if (outcome == Outcome::Namespace) ++st.namespace_fns;
    if (outcome == Outcome::Ambiguous) ++st.ambiguous;
    if (outcome == Outcome::Unbound) ++st.unbound;
    std::string q = fmt::format("{}::{}::{}", text_or_empty(nav.node_qnames, container), qualifier, member);
    std::string nm(outcome == Outcome::Namespace ? member : full);
    placements.push_back(Placement{std::nullopt, modules, std::move(q), std::move(nm), n.id, container, container,
                                   nk::FUNCTION});
  }

  // One renaming for every placement whose identity changes.
  std::vector<std::pair<NodeId, NodeId>> renames;
  absl::flat_hash_map<NodeId, NodeId> new_id;
  for (const auto& p : placements) {
    NodeId id = NodeId::from_parts("code", graph.repo, p.kind, p.qname);
    if (id != p.id && new_id.try_emplace(p.id, id).second) renames.emplace_back(p.id, id);
  }
  absl::flat_hash_set<NodeId> folded;
  if (!renames.empty()) folded = rename_nodes(graph, calls, refs, renames);

  absl::flat_hash_set<std::pair<NodeId, NodeId>> defines;
  for (const auto& e : graph.edges)
    if (e.category == ec::DEFINES) defines.emplace(e.from, e.to);
  for (const auto& p : placements) {
    auto nid = new_id.find(p.id);
    NodeId member = nid == new_id.end() ? p.id : nid->second;
    if (!folded.contains(p.id)) {
      nav.node_names.insert_or_assign(member, p.name);
      nav.node_qnames.insert_or_assign(member, p.qname);
      nav.node_kinds.insert_or_assign(member, p.kind);
      nav.parents.insert_or_assign(member, p.parent);
    }
    if (!p.cls) continue;
    NodeId cls = *p.cls;
    if (!nav.children.empty()) {
      for (NodeId m : p.modules) {
        auto ch = nav.children.find(m);
        if (ch == nav.children.end()) continue;
        std::erase(ch->second, member);
        if (ch->second.empty()) nav.children.erase(ch);
      }
    }
    auto& kids = nav.children[cls];
    if (std::find(kids.begin(), kids.end(), member) == kids.end()) kids.push_back(member);
    if (defines.emplace(cls, member).second)
      calls::push_edge_with(graph, cls, member, ec::DEFINES, calls::graph_evidence(kEmitter, "out_of_line"),
                            tarv_core::Confidence::Strong);
    out.members.try_emplace(member, p.container);
  }
  return out;
}

}  // namespace tarv_graph::build
