#pragma once
// What one call of the row collector shares between its row makers: a
// read-only index of the graph (the `View`), the locator, the repository
// labels, the id allocator and the rows made so far. Built once per call;
// names are borrowed from the graph, which outlives the call.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "core/src/cell.h"
#include "core/src/ids.h"
#include "core/src/node_id.h"
#include "engine/src/answers/locator.h"
#include "engine/src/rules/gaps.h"
#include "graph/src/cells.h"
#include "graph/src/edge_index.h"
#include "graph/src/view.h"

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

// The nodes a stanza's qname names, as a hintless lookup in the qname index
// of the repository (or of the whole graph) gives them: ids whose first
// record there has that qname and a kind. Read from the graph's own qname
// and record indexes, kept with it, instead of indexing every node per
// report; only an id whose first record lies in another repository's graph
// makes it index the repository's nodes, once.
class StanzaNames {
 public:
  StanzaNames(const MergedGraph& graph, std::optional<RepoId> only) : graph_(&graph), view_(graph), only_(only) {}
  // The lowest id the qname names; none when it names no node.
  std::optional<NodeId> lowest(std::string_view qname);

 private:
  const MergedGraph* graph_;
  tarv_graph::view::GraphView view_;
  std::optional<RepoId> only_;
  std::optional<tarv_graph::cells::QnameIndex> repo_index_;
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
  // Made on first need by the overlay rot and shared by every root.
  std::optional<StanzaNames> all_names;
  std::shared_ptr<const tarv_graph::edge_index::EdgesBySource> by_source;
  // A few qname prefixes are each looked for in one pass over the nodes;
  // past that they are looked up in the sorted qnames.
  uint32_t prefix_scans = 0;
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
