#pragma once
// The overlay's `[[edge]]` stanzas as cross edges, and the `[[route_prefix]]`
// helpers of the route mounts. A declared edge carries an ORIGIN cell naming
// who declared it and an EVIDENCE cell pointing at its stanza; re-applying a
// configuration never doubles an edge, because every edge key already in the
// graph makes a stanza redundant.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "code-domain/src/overlay/tarv_config.h"
#include "core/src/node_id.h"
#include "engine/src/answers/locator.h"
#include "engine/src/external/repo_inputs.h"
#include "graph/src/cells.h"
#include "graph/src/merged.h"

namespace tarv_engine::external::overlay {

using tarv_core::NodeId;

// (from, to, category) of an edge.
struct EdgeKey {
  NodeId from;
  NodeId to;
  tarv_core::EdgeCategoryId category;
  friend bool operator==(const EdgeKey&, const EdgeKey&) = default;
  template <typename H>
  friend H AbslHashValue(H h, const EdgeKey& k) {
    return H::combine(std::move(h), k.from, k.to, k.category);
  }
};

// Shared by every repository of one `apply_external_edges` call, so the edge
// keys and the whole-build index are built at most once per call.
struct EdgeStage {
  std::optional<absl::flat_hash_set<EdgeKey>> existing;
  std::optional<tarv_graph::cells::QnameIndex> index;
};

struct EdgeTally {
  std::vector<std::string> lines;
  uint64_t declared = 0, applied = 0, redundant = 0, orphaned = 0, rejected = 0, llm = 0, human = 0;
};

// None when the configuration has no `[[edge]]` stanza, kept or dropped;
// otherwise the tally, already printed.
std::optional<EdgeTally> apply_overlay_edges(tarv_graph::merged::MergedGraph& graph, const RepoInputs& inputs,
                                             const tarv_code_domain::tarv_config::LoadedConfig& config,
                                             EdgeStage& stage);

// The node a qname names in the repository, else in the whole build (the
// index built into `whole` on first need); of several, the smallest id.
std::optional<NodeId> bind(const tarv_graph::merged::MergedGraph& graph, const tarv_graph::cells::QnameIndex& repo,
                           std::optional<tarv_graph::cells::QnameIndex>& whole, std::string_view qname);

// 1-based lines of the `[[edge]]` stanzas validation dropped.
std::vector<uint32_t> rejected_edge_lines(std::span<const std::string> problems);

// The repository's server routes (not client navigation routes), each once,
// with its file when it has one.
std::vector<std::pair<NodeId, std::optional<std::string>>> server_routes(const tarv_graph::merged::MergedGraph& graph,
                                                                         const answers::Locator& locator,
                                                                         const RepoInputs& inputs);

// The path a `[[route_prefix]]` scope stands for: "." for the whole
// repository, else a project's root path or the path as written.
std::string mount_scope(const tarv_graph::merged::MergedGraph& graph, std::string_view scope);

}  // namespace tarv_engine::external::overlay
