#pragma once
// Whether the graph links two files of one repository: directly (an edge
// between their nodes, or one node placed in both) or through at most two
// nodes that sit in no file (an endpoint, a topic). History says which files
// change together; this says whether the code shows why. Built once per
// analysis from a finished graph and never stored.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/src/node_id.h"
#include "graph/src/merged.h"

namespace tarv_engine::gaps {

enum class LinkClass : uint8_t { Direct, Bridged, Unlinked };

// "direct", "bridged", "none".
std::string_view link_word(LinkClass c);

struct FileIndex {
  // Node -> (repository that recorded it, its distinct POSITION files in cell order).
  absl::flat_hash_map<tarv_core::NodeId, std::pair<tarv_core::RepoId, std::vector<std::string>>> node_files;
  // (repository, file) -> nodes, in recording order.
  absl::flat_hash_map<std::pair<tarv_core::RepoId, std::string>, std::vector<tarv_core::NodeId>> file_nodes;

  const std::vector<tarv_core::NodeId>& nodes_in(tarv_core::RepoId repo, const std::string& file) const;
  bool has_file(tarv_core::NodeId id) const;
};

struct LinkIndex {
  FileIndex files;
  // Undirected; one entry per edge end, repeats kept. DEFINES, CONTAINS,
  // CO_CHANGES and self-loops are left out.
  absl::flat_hash_map<tarv_core::NodeId, std::vector<tarv_core::NodeId>> adjacency;

  static LinkIndex build(const tarv_graph::merged::MergedGraph& graph);
  LinkClass link(tarv_core::RepoId repo, const std::string& a, const std::string& b) const;
};

}  // namespace tarv_engine::gaps
