#pragma once
// What one call of the row collector shares between its row makers: a
// read-only index of the graph (the `View`), the locator, the repository
// labels, the id allocator and the rows made so far. Built once per call;
// names are borrowed from the graph, which outlives the call.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "core/src/cell.h"
#include "core/src/ids.h"
#include "core/src/node_id.h"
#include "engine/src/answers/locator.h"
#include "engine/src/rules/gaps.h"
#include "graph/src/cells.h"

namespace tarv_engine::gaps {

using tarv_core::NodeId;
using tarv_core::NodeKindId;
using tarv_core::RepoId;

struct NodeView {
  std::string_view qname;
  std::span<const tarv_core::Cell> cells;
  NodeId id;
  NodeKindId kind;
  RepoId repo;
};

struct View {
  // Graph order: an id's first record with a kind and a qname.
  std::vector<NodeView> nodes;
  absl::flat_hash_map<NodeId, uint32_t> row_of;  // place in `nodes`
  std::map<RepoId, std::vector<std::string>> projects;  // project root paths, node order
  absl::flat_hash_map<NodeId, std::vector<NodeId>> callers;   // CALLS and USES sources by target
  absl::flat_hash_map<NodeId, std::vector<NodeId>> handlers;  // HANDLED_BY targets by source
  absl::flat_hash_map<NodeId, std::vector<NodeId>> http_out;  // HTTP_CALLS targets by source
  absl::flat_hash_set<NodeId> http_targets;
  absl::flat_hash_set<NodeId> carried_targets;  // reached over a carried edge from another node
  absl::flat_hash_set<NodeId> dispatch_impls;   // methods implementing a method someone calls

  static View build(const MergedGraph& graph);
  // Up to five distinct qnames ("?" for an unknown id) joined by ", ", then
  // " (+N more)"; none for an empty list.
  std::optional<std::string> named(std::span<const NodeId> ids) const;
  // The qname, or "?".
  std::string_view qname_or_unknown(NodeId id) const;
  const NodeView* find(NodeId id) const {
    auto it = row_of.find(id);
    return it == row_of.end() ? nullptr : &nodes[it->second];
  }
};

// The list `m` holds for `id`, empty when none.
inline const std::vector<NodeId>& list_of(const absl::flat_hash_map<NodeId, std::vector<NodeId>>& m, NodeId id) {
  static const std::vector<NodeId> kNone;
  auto it = m.find(id);
  return it == m.end() ? kNone : it->second;
}

// A server route the endpoint categories compare paths with.
struct ServerRoute {
  std::optional<std::string> verb;
  std::string path;  // normalised
  NodeId node;
};

struct Collect {
  const MergedGraph& graph;
  const View& view;
  const answers::Locator& locator;
  std::span<const std::string_view> categories;
  const Wrappers& wrappers;
  const std::map<RepoId, std::string>& labels;
  std::span<const ServerRoute> routes;
  Ids ids;
  std::vector<GapRow> rows;
  // Built on first need by the overlay rot and shared by every root.
  std::optional<tarv_graph::cells::QnameIndex> all_index;
  // (from, to, category) -> whether an edge that the overlay did not add has it.
  std::optional<absl::flat_hash_map<std::tuple<uint64_t, uint64_t, uint32_t>, bool>> extracted;
  std::optional<std::vector<std::string_view>> sorted_qnames;

  bool computes(std::string_view category) const;
  // The repository's label, or "repo" and the id in decimal.
  std::string label(RepoId repo) const;
  RepoId repo_of(NodeId id) const;
  // A row about one graph node, keyed by its id.
  void node_row(std::string_view category, const NodeView& node, std::string detail, std::string_view suggest,
                std::string_view tier);
};

// The endpoint categories for one ENDPOINT node.
void endpoint_rows(Collect& c, const NodeView& node);
// Everything one repository root contributes: orphaned and redundant
// stanzas of its overlay file, orphaned rows of its cell side files.
void overlay_rot(Collect& c, RepoId repo, const std::string& root);
// The co-change rows (pairs of files that change together with no link).
void cochange_rows(Collect& c);

}  // namespace tarv_engine::gaps
