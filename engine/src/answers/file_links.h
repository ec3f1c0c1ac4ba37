#pragma once
// The static-link test of the co-change answer: does the graph join two
// files of one repository directly (a node in both, or an edge between their
// nodes) or through one or two nodes that sit in no file? Built once per
// question from the finished graph, queried per suggested file.
//
// The blind-spot report asks the same question of the same index; the two
// share this one definition of a link.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/src/node_id.h"
#include "graph/src/merged.h"

namespace tarv_engine::cochange {

enum class LinkClass : uint8_t { Direct = 0, Bridged = 1, Unlinked = 2 };

// "direct", "bridged", "none".
std::string_view link_word(LinkClass c);

struct FileLinks {
  // Node -> (repository of the first graph holding it, the distinct
  // non-empty files of its POSITION cells in cell order).
  absl::flat_hash_map<tarv_core::NodeId, std::pair<tarv_core::RepoId, std::vector<std::string>>> node_files;
  // (repository, file) -> its nodes, in recording order.
  absl::flat_hash_map<std::pair<tarv_core::RepoId, std::string>, std::vector<tarv_core::NodeId>> file_nodes;
  // Undirected, over every edge but DEFINES, CONTAINS and CO_CHANGES and
  // self edges; a neighbour once per edge.
  absl::flat_hash_map<tarv_core::NodeId, std::vector<tarv_core::NodeId>> adjacency;

  static FileLinks build(const tarv_graph::merged::MergedGraph& graph);
  // File `a` towards file `b` in `repo`.
  LinkClass link(tarv_core::RepoId repo, const std::string& a, const std::string& b) const;
};

}  // namespace tarv_engine::cochange
