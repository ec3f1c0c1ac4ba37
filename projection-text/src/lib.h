#pragma once
// Text projections of a graph for a language model to read: the dense text
// (legend, scope aliases, defaults, call topology and one block per node)
// and the prose blocks of a few chosen nodes. Pure functions of the graph
// they are given; they never fail and print nothing.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "core/src/cell.h"
#include "core/src/edge.h"
#include "core/src/node.h"
#include "core/src/split.h"
#include "graph/src/merged.h"
#include "graph/src/types.h"

namespace tarv_projection_text {

using tarv_graph::merged::MergedGraph;
using tarv_graph::types::RepoGraph;
using RepoRefs = std::vector<const RepoGraph*>;
// (alias, prefix), in the order aliases are tried.
using Scopes = std::vector<std::pair<std::string, std::string>>;

std::string render(const RepoRefs& repos, std::span<const tarv_core::Edge> cross_edges, bool full);
std::string render_merged(const MergedGraph& graph);
std::string render_merged_full(const MergedGraph& graph);

Scopes build_scopes(const RepoRefs& repos);
std::string abbreviate(std::string_view text, const Scopes& scopes);
std::optional<std::string> edge_line(const RepoRefs& repos, const RepoGraph& from_graph, const tarv_core::Edge& edge,
                                     const Scopes& scopes, const absl::flat_hash_set<tarv_core::NodeId>& entry_set);
bool is_entry_node(const RepoGraph& graph, const tarv_core::Node& node);
absl::flat_hash_set<tarv_core::NodeId> entry_nodes(const RepoRefs& repos);

void render_cell(std::string& out, const tarv_core::Cell& cell, bool full);
void write_cell_block(std::string& out, std::string_view tag, std::string_view text);
std::string one_line_preview(std::string_view text);

// The body of a JSON string literal for `text`, without the quotes.
std::string escape_json_string(std::string_view text);

// Lines split at line feeds, a carriage return before one dropped, no empty
// last line after a final line feed.
using tarv_core::text::split_lines;

struct NodePosition {
  std::string file;
  uint32_t start_line = 0;  // 0-based rows, as stored
  uint32_t end_line = 0;
};

// From the node's first POSITION cell with a JSON payload; present only when
// it holds the file and both rows.
std::optional<NodePosition> node_position(const tarv_core::Node& node);
std::string render_prose(const MergedGraph& graph);

}  // namespace tarv_projection_text
