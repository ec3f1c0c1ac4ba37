#pragma once
// Did a node's own code change, or only the code of the nodes nested in it?
// The graph delta reports a container as modified when one of its methods
// changed; its own text (its code with the text of the nodes nested in it,
// by child list or DEFINES edge, cut out and white space removed) stays
// equal then. Built once per graph side; it
// borrows the graph's cell text and lives no longer than the graph.
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "core/src/ids.h"
#include "core/src/node_id.h"
#include "graph/src/merged.h"

namespace tarv_engine::tests_for {

// `text` with each part cut out in turn: every non-overlapping occurrence
// of it, left to right, in what the parts before it left. Parts of one
// length are found through a hash of the text's windows of that length, so
// a file of many small functions costs about one pass per distinct length
// rather than one per function.
std::string cut_out(std::string_view text, std::span<const std::string_view> parts);

class CodeText {
 public:
  explicit CodeText(const tarv_graph::merged::MergedGraph& graph);
  // The same answers, for `ids` only: their kinds, texts and children, and
  // the texts of those children; one pass over the graph, keeping little.
  CodeText(const tarv_graph::merged::MergedGraph& graph, std::span<const tarv_core::NodeId> ids);
  // The node's normalised own code, sorted and distinct; empty without
  // CODE text.
  std::vector<std::string> own_text(tarv_core::NodeId id) const;
  // Whether the node has CODE text of its own.
  bool has_text(tarv_core::NodeId id) const { return texts_.contains(id); }
  // Whether any repository graph lists or defines a node nested in this one.
  bool has_children(tarv_core::NodeId id) const {
    auto it = children_.find(id);
    return it != children_.end() && !it->second.empty();
  }

  absl::flat_hash_map<tarv_core::NodeId, tarv_core::NodeKindId> node_kinds;

 private:
  absl::flat_hash_map<tarv_core::NodeId, std::vector<std::string_view>> texts_;
  absl::flat_hash_map<tarv_core::NodeId, std::set<tarv_core::NodeId>> children_;
};

}  // namespace tarv_engine::tests_for
