#pragma once
// Each repository graph's nodes by kind: the positions in its node list of
// the nodes of each kind, in node order. A resolver reads the few kinds it
// pairs through it instead of looking up the kind of every node; one index
// serves all the resolvers that read one graph.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/src/ids.h"
#include "core/src/node.h"
#include "graph/src/merged.h"
#include "graph/src/view.h"

namespace tarv_graph::resolvers {

class NodesByKind {
 public:
  // One scan of every node list, run by run on the pool.
  static NodesByKind of(const view::GraphsView& view);

  // The positions in the node list of repository graph `repo` of the nodes
  // of exactly `kind`, ascending.
  std::span<const uint32_t> positions(size_t repo, tarv_core::NodeKindId kind) const;

 private:
  std::vector<absl::flat_hash_map<tarv_core::NodeKindId, std::vector<uint32_t>>> repos_;
};

// The index of `graph`'s repository graphs, built on first use and kept with
// the graph while its node lists hold.
std::shared_ptr<const NodesByKind> nodes_by_kind(const merged::MergedGraph& graph);

// `given` when there is one, else an index of `view` built into `own`.
const NodesByKind& given_or_own(const view::GraphsView& view, const NodesByKind* given,
                                std::optional<NodesByKind>& own);

// Calls `visit(repo, node)` for every node of exactly `kind`, `repo` its
// graph's position in `view`: repository order, then node order. `index`
// is the index of `view`; without one each node's kind is looked up.
template <typename Visit>
void for_each_of_kind(const view::GraphsView& view, const NodesByKind* index, tarv_core::NodeKindId kind,
                      Visit&& visit) {
  for (size_t r = 0; r < view.graph_count(); ++r) {
    if (index != nullptr) {
      for (uint32_t at : index->positions(r, kind)) visit(r, view.node_at(r, at));
      continue;
    }
    if (view.kind_count_in(r) == 0) continue;
    for (const view::NodeRef n : view.nodes_of(r))
      if (view.kind_in(r, n.id()) == kind) visit(r, n);
  }
}

}  // namespace tarv_graph::resolvers
