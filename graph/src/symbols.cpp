// The symbol table: module qnames with their unambiguous extension-less
// aliases, and the member maps of modules, packages, types and interfaces.
#include <map>

#include "code-domain/src/naming.h"
#include "code-domain/src/node_kind.h"
#include "graph/src/build.h"

namespace tarv_graph::build {

namespace nk = tarv_code_domain::node_kind;

void build_symbol_table(RepoGraph& graph) {
  const auto& nav = graph.nav;
  auto& sym = graph.symbols;

  for (const auto& [id, qname] : nav.node_qnames) {
    auto k = nav.node_kinds.find(id);
    if (k != nav.node_kinds.end() && k->second == nk::MODULE) sym.modules.emplace(qname, id);
  }

  // Extension-less aliases, only for a stem that exactly one module has, and
  // never over a real module qname. Grouped in a map ordered by the stem.
  std::map<std::string, std::vector<NodeId>> stems;
  for (const auto& [qname, id] : sym.modules) {
    auto n = nav.node_names.find(id);
    if (n == nav.node_names.end()) continue;
    if (auto bare = tarv_code_domain::bare_module_qname(qname, n->second)) stems[*bare].push_back(id);
  }
  for (const auto& [bare, ids] : stems) {
    if (ids.size() != 1) continue;
    sym.modules.try_emplace(bare, ids.front());
  }

  for (const auto& entry : nav.children) {
    const NodeId parent = entry.first;
    const auto& kids = entry.second;
    auto pk = nav.node_kinds.find(parent);
    if (pk == nav.node_kinds.end()) continue;
    auto method_children = [&](types::NameMap& into) {
      for (NodeId kid : kids) {
        auto name = nav.node_names.find(kid);
        if (name == nav.node_names.end()) continue;
        auto kk = nav.node_kinds.find(kid);
        if (kk == nav.node_kinds.end() || kk->second != nk::METHOD) continue;
        into.insert_or_assign(name->second, kid);
      }
    };
    switch (pk->second.value) {
      case nk::CLASS.value:
      case nk::STRUCT.value:
      case nk::ENUM.value: method_children(sym.type_members[parent]); break;
      case nk::MODULE.value:
      case nk::PACKAGE.value: {
        auto& into = sym.module_members[parent];
        for (NodeId kid : kids) {
          auto name = nav.node_names.find(kid);
          if (name != nav.node_names.end()) into.insert_or_assign(name->second, kid);
        }
        break;
      }
      case nk::INTERFACE.value: {
        types::NameMap methods;
        method_children(methods);
        if (!methods.empty()) {
          auto& into = sym.interface_members[parent];
          for (auto& [n, id] : methods) into.insert_or_assign(n, id);
        }
        break;
      }
      default: break;
    }
  }
}

}  // namespace tarv_graph::build
