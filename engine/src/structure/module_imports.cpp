#include "engine/src/structure/module_imports.h"

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"

namespace tarv_engine::cycles {

using tarv_core::NodeId;
using tarv_graph::merged::MergedGraph;

namespace {

constexpr int kContainerWalk = 64;

class ModuleOf {
 public:
  explicit ModuleOf(const MergedGraph& graph) : graph_(graph) {
    for (size_t i = 0; i < graph.repos.size(); ++i)
      for (const auto& entry : graph.repos[i].nav.node_kinds) repo_of_.try_emplace(entry.first, i);
  }

  // The MODULE node at or above `n` in its repository's container chain.
  std::optional<NodeId> operator()(NodeId n) const {
    auto r = repo_of_.find(n);
    if (r == repo_of_.end() || r->second >= graph_.repos.size()) return std::nullopt;
    const auto& nav = graph_.repos[r->second].nav;
    NodeId at = n;
    for (int step = 0; step < kContainerWalk; ++step) {
      auto k = nav.node_kinds.find(at);
      if (k != nav.node_kinds.end() && k->second == tarv_code_domain::node_kind::MODULE) return at;
      auto up = nav.parents.find(at);
      if (up == nav.parents.end()) return std::nullopt;
      at = up->second;
    }
    return std::nullopt;
  }

 private:
  const MergedGraph& graph_;
  absl::flat_hash_map<NodeId, size_t> repo_of_;
};

}  // namespace

const tarv_code_domain::evidence::Evidence* ModuleImports::evidence_of(NodeId from, NodeId to) const {
  auto it = pair_index.find(std::make_pair(from, to));
  if (it == pair_index.end() || it->second >= evidence.size() || !evidence[it->second]) return nullptr;
  return &*evidence[it->second];
}

ModuleImports module_import_graph(const MergedGraph& graph) {
  ModuleImports out;
  ModuleOf module_of(graph);
  absl::flat_hash_map<NodeId, bool> listed;
  auto list = [&](NodeId id) {
    if (listed.try_emplace(id, true).second) out.nodes.push_back(id);
  };
  for (const tarv_core::Edge& e : graph.all_edges()) {
    if (e.category != tarv_code_domain::edge_category::IMPORTS) continue;
    std::optional<NodeId> from = module_of(e.from);
    if (!from) continue;
    std::optional<NodeId> to = module_of(e.to);
    if (!to || *from == *to) continue;
    auto [slot, fresh] = out.pair_index.try_emplace(std::make_pair(*from, *to), out.edges.size());
    if (!fresh) continue;
    list(*from);
    list(*to);
    out.edges.push_back(tarv_core::Edge{*from, *to, tarv_code_domain::edge_category::IMPORTS, e.confidence, {}});
    out.evidence.push_back(tarv_code_domain::evidence::Evidence::of(e));
  }
  return out;
}

}  // namespace tarv_engine::cycles
