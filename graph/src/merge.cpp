// Merging a group's parses into one repository graph.
#include <algorithm>

#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "graph/src/build.h"
#include "graph/src/roles.h"

namespace tarv_graph::build {

namespace nk = tarv_code_domain::node_kind;
using tarv_code_domain::CodeNav;

namespace {

// The file's MODULE for a declaration that sits under a shared package, found
// on the file's own parent chain; the walk is bounded by that table's size.
std::optional<NodeId> home_of(const CodeNav& file, NodeId id, const absl::flat_hash_set<NodeId>& shared) {
  bool under_shared = false;
  NodeId cur = id;
  for (size_t steps = 0; steps < file.parents.size(); ++steps) {
    auto p = file.parents.find(cur);
    if (p == file.parents.end()) return std::nullopt;
    NodeId parent = p->second;
    auto k = file.node_kinds.find(parent);
    if (k != file.node_kinds.end()) {
      if (k->second == nk::PACKAGE) {
        if (shared.contains(parent)) under_shared = true;
      } else if (k->second == nk::MODULE) {
        if (under_shared) return parent;
        return std::nullopt;
      }
    }
    cur = parent;
  }
  return std::nullopt;
}

void merge_nav(CodeNav& into, CodeNav&& file) {
  for (auto& [id, v] : file.node_names) into.node_names.insert_or_assign(id, std::move(v));
  for (auto& [id, v] : file.node_qnames) into.node_qnames.insert_or_assign(id, std::move(v));
  for (auto& [id, v] : file.node_kinds) into.node_kinds.insert_or_assign(id, v);
  for (auto& [child, parent] : file.parents) {
    auto k = into.node_kinds.find(child);
    if (k != into.node_kinds.end() && k->second == nk::PACKAGE) {
      into.parents.try_emplace(child, parent);  // a shared package keeps its first parent
    } else {
      into.parents.insert_or_assign(child, parent);
    }
  }
  for (auto& [parent, kids] : file.children) {
    auto& list = into.children[parent];
    list.insert(list.end(), kids.begin(), kids.end());
  }
  for (auto& [owner, m] : file.field_types) {
    auto& dst = into.field_types[owner];
    for (auto& [n, t] : m) dst.insert_or_assign(n, std::move(t));
  }
  for (auto& [scope, m] : file.local_types) {
    auto& dst = into.local_types[scope];
    for (auto& [n, t] : m) dst.insert_or_assign(n, std::move(t));
  }
  for (auto& [id, facts] : file.facts) {
    auto& dst = into.facts[id];
    for (auto& f : facts)
      if (std::find(dst.begin(), dst.end(), f) == dst.end()) dst.push_back(std::move(f));
  }
  for (auto& [id, v] : file.return_types) into.return_types.try_emplace(id, std::move(v));
  for (auto& [id, v] : file.method_sigs) into.method_sigs.try_emplace(id, std::move(v));
}

}  // namespace

Merged merge_parses(RepoId repo, std::vector<FileParse> parses) {
  Merged out;
  RepoGraph& g = out.graph;
  g.repo = repo;

  absl::flat_hash_set<NodeId> shared;
  {
    absl::flat_hash_set<NodeId> seen;
    for (const auto& fp : parses) {
      for (const auto& [id, kind] : fp.nav.node_kinds) {
        if (kind != nk::PACKAGE) continue;
        if (!seen.insert(id).second) shared.insert(id);
      }
    }
  }

  absl::flat_hash_map<NodeId, size_t> index;
  for (auto& fp : parses) {
    if (!shared.empty()) {
      for (const auto& [id, kind] : fp.nav.node_kinds) {
        if (kind == nk::PACKAGE || kind == nk::MODULE) continue;
        if (g.symbols.home_modules.contains(id)) continue;
        if (auto home = home_of(fp.nav, id, shared)) g.symbols.home_modules.emplace(id, *home);
      }
    }
    for (auto& node : fp.nodes) {
      auto [it, fresh] = index.try_emplace(node.id, g.nodes.size());
      if (fresh) {
        g.nodes.push_back(std::move(node));
      } else {
        auto& cells = g.nodes[it->second].cells;
        cells.insert(cells.end(), std::make_move_iterator(node.cells.begin()),
                     std::make_move_iterator(node.cells.end()));
      }
    }
    g.edges.insert(g.edges.end(), std::make_move_iterator(fp.edges.begin()), std::make_move_iterator(fp.edges.end()));
    merge_nav(g.nav, std::move(fp.nav));
    out.imports.insert(out.imports.end(), std::make_move_iterator(fp.imports.begin()),
                       std::make_move_iterator(fp.imports.end()));
    out.calls.insert(out.calls.end(), std::make_move_iterator(fp.calls.begin()),
                     std::make_move_iterator(fp.calls.end()));
    out.refs.insert(out.refs.end(), std::make_move_iterator(fp.unresolved.begin()),
                    std::make_move_iterator(fp.unresolved.end()));
    g.accessors.insert(fp.accessors.begin(), fp.accessors.end());
  }
  parses.clear();

  if (!shared.empty()) {
    tarv_core::diag::linef("[home-module] shared packages={} members={}", shared.size(), g.symbols.home_modules.size());
  }
  auto stats = roles::fold_role_overlays(g, out.calls, out.refs);
  if (stats.any()) tarv_core::diag::line(stats.marker());
  return out;
}

}  // namespace tarv_graph::build
