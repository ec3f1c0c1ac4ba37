#pragma once
// The module import graph: node-level IMPORTS edges lifted to the modules
// that enclose their ends. Import cycles, `no_cycle` rules on imports and the
// change review's rule index all read it; it is recomputed per call.
#include <optional>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "code-domain/src/evidence.h"
#include "core/src/edge.h"
#include "core/src/node_id.h"
#include "graph/src/merged.h"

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

// A graph-source view over a `ModuleImports` (its field `edges` shadows the
// view's `edges()`).
struct ModuleImportsView {
  const ModuleImports& m;
  std::vector<tarv_core::NodeId> node_ids() const { return m.nodes; }
  const std::vector<tarv_core::Edge>& edges() const { return m.edges; }
};

ModuleImports module_import_graph(const tarv_graph::merged::MergedGraph& graph);

}  // namespace tarv_engine::cycles
