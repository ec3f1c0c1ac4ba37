#include "engine/src/structure/module_imports.h"

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/pool.h"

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
  // The import edges' modules are found on the pool block by block, each
  // block with a walk of its own, and taken in edge order.
  struct Lifted {
    NodeId from, to;
    const tarv_core::Edge* edge;
  };
  constexpr size_t kEdgeBlock = 65536;
  const std::vector<std::vector<Lifted>> blocks = tarv_core::pool::par_map_ordered(
      tarv_graph::view::GraphView(graph).edge_blocks(kEdgeBlock), [&](std::span<const tarv_core::Edge> block) {
        std::vector<Lifted> found;
        std::optional<ModuleWalk> walk;  // made for a block with an import
        for (const tarv_core::Edge& e : block) {
          if (e.category != tarv_code_domain::edge_category::IMPORTS) continue;
          if (!walk) walk.emplace(graph);
          const std::optional<ModuleWalk::Found> from = (*walk)(e.from);
          if (!from) continue;
          const std::optional<ModuleWalk::Found> to = (*walk)(e.to);
          if (!to || from->id == to->id) continue;
          found.push_back({from->id, to->id, &e});
        }
        return found;
      });
  absl::flat_hash_map<NodeId, bool> listed;
  auto list = [&](NodeId id) {
    if (listed.try_emplace(id, true).second) out.nodes.push_back(id);
  };
  std::vector<const tarv_core::Edge*> made;
  for (const std::vector<Lifted>& block : blocks)
    for (const Lifted& l : block) {
      auto [slot, fresh] = out.pair_index.try_emplace(std::make_pair(l.from, l.to), out.edges.size());
      if (!fresh) continue;
      list(l.from);
      list(l.to);
      out.edges.push_back(tarv_core::Edge{l.from, l.to, tarv_code_domain::edge_category::IMPORTS, l.edge->confidence, {}});
      made.push_back(l.edge);
    }
  // Each module edge's evidence is its creating edge's, read on the pool.
  out.evidence = tarv_core::pool::par_map_ordered(
      made, [](const tarv_core::Edge* e) { return tarv_code_domain::evidence::Evidence::of(*e); });
  return out;
}

}  // namespace tarv_engine::cycles
