// The symbol table: module qnames with their unambiguous extension-less
// aliases, and the member maps of modules, packages, types and interfaces.
#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "code-domain/src/node_kind.h"
#include "graph/src/build.h"
#include "graph/src/build_tasks.h"
#include "graph/src/lookups.h"

namespace tarv_graph::build {

namespace nk = tarv_code_domain::node_kind;

namespace {

// Module qnames, with their unambiguous extension-less aliases.
void fill_modules(RepoGraph& graph) {
  const auto& nav = graph.nav;
  auto& sym = graph.symbols;
  // Modules are few among the nodes: the kind table is scanned in its order
  // and only the modules' qnames are looked up, rather than a kind lookup for
  // every qname in a table far larger than the cache.
  std::vector<NodeId> module_ids;
  for (const auto& [id, kind] : nav.node_kinds)
    if (kind == nk::MODULE) module_ids.push_back(id);
  std::vector<std::pair<std::string_view, NodeId>> qnames;
  qnames.reserve(module_ids.size());
  size_t bytes = 0;
  for (NodeId id : module_ids)
    if (auto q = nav.node_qnames.find(id); q != nav.node_qnames.end()) {
      qnames.emplace_back(q.text(), id);
      bytes += tarv_code_domain::packed_text::stored_size(q.text());
    }
  sym.modules.reserve(qnames.size(), bytes);
  for (const auto& [qname, id] : qnames) sym.modules.emplace(qname, id);

  // Extension-less aliases, only for a stem that exactly one module has, and
  // never over a real module qname, added in the order of the stems. The
  // stems view the table's own qnames, which stay where they are as it grows.
  std::vector<std::pair<std::string_view, NodeId>> stems;
  stems.reserve(sym.modules.size());
  for (const auto& [qname, id] : sym.modules) {
    auto n = nav.node_names.find(id);
    if (n == nav.node_names.end()) continue;
    if (auto bare = calls::bare_module_view(qname, n.text())) stems.emplace_back(*bare, id);
  }
  std::sort(stems.begin(), stems.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::string_view, NodeId>> aliases;
  size_t alias_bytes = 0;
  for (size_t i = 0; i < stems.size();) {
    size_t end = i + 1;
    while (end < stems.size() && stems[end].first == stems[i].first) ++end;
    if (end == i + 1) {
      aliases.push_back(stems[i]);
      alias_bytes += tarv_code_domain::packed_text::stored_size(stems[i].first);
    }
    i = end;
  }
  sym.modules.reserve(sym.modules.size() + aliases.size(), alias_bytes);
  for (const auto& [bare, id] : aliases) sym.modules.try_emplace(bare, id);
}

// The member maps of modules, packages, types and interfaces. Given
// `modules_ready`, the module member table is made first and it is told
// once that table is whole.
void fill_members(RepoGraph& graph, const std::function<void()>& modules_ready) {
  const auto& nav = graph.nav;
  auto& sym = graph.symbols;
  // Each parent's member map depends on its own children only, so the maps
  // are filled on the pool and then moved into the table of the parent's kind.
  enum class Table : uint8_t { type, module, interface };
  struct Owner {
    NodeId parent;
    Table table;
    const std::vector<NodeId>* kids;
  };
  std::vector<Owner> owners;
  for (const auto& [parent, kids] : nav.children) {
    auto pk = nav.node_kinds.find(parent);
    if (pk == nav.node_kinds.end()) continue;
    switch (pk->second.value) {
      case nk::CLASS.value:
      case nk::STRUCT.value:
      case nk::ENUM.value: owners.push_back({parent, Table::type, &kids}); break;
      case nk::MODULE.value:
      case nk::PACKAGE.value: owners.push_back({parent, Table::module, &kids}); break;
      case nk::INTERFACE.value: owners.push_back({parent, Table::interface, &kids}); break;
      default: break;
    }
  }
  auto member_map = [&](size_t i) {
    const Owner& o = owners[i];
    // The members are gathered first and the map sized for them once, so
    // that a large module's map is never rehashed, its names moved, as it
    // grows. The gathering list is the thread's own, kept across owners.
    thread_local std::vector<std::pair<std::string_view, NodeId>> found;
    found.clear();
    // The tables are far larger than the cache: the slots of a kid a few
    // places ahead are asked for before they are read.
    constexpr size_t kAhead = 4;
    const auto& kids = *o.kids;
    for (size_t j = 0; j < kids.size(); ++j) {
      if (j + kAhead < kids.size()) {
        nav.node_names.prefetch(kids[j + kAhead]);
        nav.node_kinds.prefetch(kids[j + kAhead]);
      }
      NodeId kid = kids[j];
      auto name = nav.node_names.find(kid);
      if (name == nav.node_names.end()) continue;
      auto kk = nav.node_kinds.find(kid);
      if (o.table != Table::module) {
        if (kk == nav.node_kinds.end() || kk->second != nk::METHOD) continue;
      } else if (kk != nav.node_kinds.end() && calls::is_site_marker(kk->second)) {
        // A node the extractors made for a site (a queue named after its
        // task, a cache named after its service) never stands in for a
        // declaration: a reference by the name means the code.
        continue;
      }
      found.emplace_back(name.text(), kid);
    }
    size_t bytes = 0;
    for (const auto& [name, kid] : found) bytes += tarv_code_domain::packed_text::stored_size(name);
    types::NameMap into;
    into.reserve(found.size(), bytes);
    for (const auto& [name, kid] : found) {
      auto [at, fresh] = into.try_emplace(types::key(name), kid);
      if (!fresh) at->second = kid;
    }
    return into;
  };
  std::vector<types::NameMap> maps(owners.size());
  auto put = [](absl::flat_hash_map<NodeId, types::NameMap>& table, NodeId parent, types::NameMap&& members) {
    auto [it, fresh] = table.try_emplace(parent);
    if (fresh) {
      it->second = std::move(members);
    } else {
      for (const auto& [n, id] : members) it->second.insert_or_assign(n, id);
    }
  };
  // Each table takes its own owners, sized for them first.
  auto fill = [&](Table table, absl::flat_hash_map<NodeId, types::NameMap>& into) {
    size_t n = 0;
    for (size_t i = 0; i < owners.size(); ++i)
      if (owners[i].table == table && (table != Table::interface || !maps[i].empty())) ++n;
    into.reserve(into.size() + n);
    for (size_t i = 0; i < owners.size(); ++i) {
      const Owner& o = owners[i];
      if (o.table != table) continue;
      if (table == Table::interface && maps[i].empty()) continue;
      put(into, o.parent, std::move(maps[i]));
    }
  };
  if (!modules_ready) {
    // The three are filled side by side.
    tasks::for_chunks(owners.size(), 512, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) maps[i] = member_map(i);
    });
    tasks::run_all([&] { fill(Table::type, sym.type_members); }, [&] { fill(Table::module, sym.module_members); },
                   [&] { fill(Table::interface, sym.interface_members); });
    return;
  }
  // The module owners' maps come first, so that what reads only the module
  // member table may start while the type and interface maps are made.
  std::vector<size_t> module_owners, other_owners;
  module_owners.reserve(owners.size());
  for (size_t i = 0; i < owners.size(); ++i)
    (owners[i].table == Table::module ? module_owners : other_owners).push_back(i);
  auto make_maps = [&](const std::vector<size_t>& which) {
    tasks::for_chunks(which.size(), 512, [&](size_t begin, size_t end) {
      for (size_t j = begin; j < end; ++j) maps[which[j]] = member_map(which[j]);
    });
  };
  make_maps(module_owners);
  fill(Table::module, sym.module_members);
  modules_ready();
  make_maps(other_owners);
  tasks::run_all([&] { fill(Table::type, sym.type_members); }, [&] { fill(Table::interface, sym.interface_members); });
}

}  // namespace

void build_module_table(RepoGraph& graph) { fill_modules(graph); }

void build_member_tables(RepoGraph& graph) { fill_members(graph, {}); }

void build_member_tables(RepoGraph& graph, const std::function<void()>& modules_ready) {
  fill_members(graph, modules_ready);
}

void build_symbol_table(RepoGraph& graph) {
  // Both read the navigation index and fill tables of their own.
  tasks::run_all([&] { fill_modules(graph); }, [&] { fill_members(graph, {}); });
}

}  // namespace tarv_graph::build
