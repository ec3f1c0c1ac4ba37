#include "engine/src/structure/module_imports.h"

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"

namespace tarv_engine::cycles {

using tarv_core::NodeId;
using tarv_graph::merged::MergedGraph;

namespace {

constexpr int kContainerWalk = 64;

}  // namespace

std::optional<ModuleWalk::Found> ModuleWalk::operator()(NodeId n) const {
  const std::optional<uint32_t> graph = view_.kind_graph_of(n);
  if (!graph) return std::nullopt;
  NodeId at = n;
  for (int step = 0; step < kContainerWalk; ++step) {
    if (view_.kind_in(*graph, at) == tarv_code_domain::node_kind::MODULE) return Found{at, *graph};
    const std::optional<NodeId> up = view_.parent_in(*graph, at);
    if (!up) return std::nullopt;
    at = *up;
  }
  return std::nullopt;
}

const tarv_code_domain::evidence::Evidence* ModuleImports::evidence_of(NodeId from, NodeId to) const {
  auto it = pair_index.find(std::make_pair(from, to));
  if (it == pair_index.end() || it->second >= evidence.size() || !evidence[it->second]) return nullptr;
  return &*evidence[it->second];
}

ModuleImports module_import_graph(const MergedGraph& graph) {
  ModuleImports out;
  ModuleWalk walk(graph);
  auto module_of = [&](NodeId n) -> std::optional<NodeId> {
    auto found = walk(n);
    if (!found) return std::nullopt;
    return found->id;
  };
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
