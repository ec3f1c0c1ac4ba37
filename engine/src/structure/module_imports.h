#pragma once
// The module import graph: node-level IMPORTS edges lifted to the modules
// that enclose their ends. Import cycles, `no_cycle` rules on imports and the
// change review's rule index all read it; it is recomputed per call.
#include <optional>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "activation/src/algo/graph_source.h"
#include "code-domain/src/evidence.h"
#include "core/src/edge.h"
#include "core/src/node_id.h"
#include "graph/src/merged.h"
#include "graph/src/view.h"

namespace tarv_engine::cycles {

struct ModuleImports {
  // Every end of a module edge once, in order of first appearance (importer
  // before imported).
  std::vector<tarv_core::NodeId> nodes;
  // One IMPORTS edge per ordered module pair, in creation order, no cells;
  // the confidence of the node-level edge that created it.
  std::vector<tarv_core::Edge> edges;
  // Parallel to `edges`: the creating edge's evidence, when it has one.
  std::vector<std::optional<tarv_code_domain::evidence::Evidence>> evidence;
  // (from, to) -> position in `edges`.
  absl::flat_hash_map<std::pair<tarv_core::NodeId, tarv_core::NodeId>, size_t> pair_index;

  // The evidence of the module edge from -> to; none when there is no such
  // edge or its creating edge had none.
  const tarv_code_domain::evidence::Evidence* evidence_of(tarv_core::NodeId from, tarv_core::NodeId to) const;
};

// The graph-source view of a `ModuleImports`: its modules and module edges.
inline tarv_activation::algo::ListSource view_of(const ModuleImports& m) { return {m.nodes, m.edges}; }

ModuleImports module_import_graph(const tarv_graph::merged::MergedGraph& graph);

// The MODULE node enclosing a node: the node itself or the nearest container
// above it (at most 64 nodes examined), walked in the first repository graph
// whose kind table holds the node.
class ModuleWalk {
 public:
  struct Found {
    tarv_core::NodeId id;
    size_t repo;  // position in the merged graph's repository list
  };
  explicit ModuleWalk(const tarv_graph::merged::MergedGraph& graph) : view_(graph) {}
  std::optional<Found> operator()(tarv_core::NodeId n) const;

 private:
  tarv_graph::view::GraphView view_;
};

}  // namespace tarv_engine::cycles
