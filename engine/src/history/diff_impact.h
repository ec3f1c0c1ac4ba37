#pragma once
// Diff impact: what a change affects, in one call. A change is a unified
// diff (or a plain list of changed files) read against the graph of its new
// side, or the working tree's change against a git revision as the graph
// delta front hands it over. Either way it becomes a set of seed nodes and
// one blast radius from all of them at once; a change that seeds nothing is
// an answer whose blast radius carries an absence.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/src/answers/blast.h"
#include "engine/src/answers/locator.h"
#include "engine/src/history/delta.h"
#include "graph/src/merged.h"

namespace tarv_engine::diff_impact {

using tarv_core::NodeId;
using tarv_graph::merged::MergedGraph;

struct ChangedNode {
  NodeId id;
  std::string qname;
  std::string kind;
  std::optional<std::string> file;
  std::optional<int64_t> line;
  std::string change;  // "diff_hit", a delta change word, or "edge_endpoint"
  bool seed = false;
};

struct DiffImpact {
  std::optional<std::string> base;
  std::vector<ChangedNode> changed;
  std::vector<delta::DeltaEdge> edges_added;
  std::vector<delta::DeltaEdge> edges_removed;
  answers::BlastRadius impact;
  std::vector<std::string> unresolved_diff_files;
};

// One file section of a diff text; no signal for a section that adds no line
// or deletes the file.
struct DiffItem {
  std::string file;
  std::optional<std::string> signal;
};

using SeedList = std::vector<std::pair<std::string, NodeId>>;

std::vector<DiffItem> diff_items(std::string_view text);
// The located ids as seeds, sorted by qname then id; a MODULE beside a finer
// changed node of its own file does not seed.
SeedList seed_list(const answers::Locator& locator, const std::vector<NodeId>& ids);
// The blast radius of a change that seeds nothing.
answers::BlastRadius no_seed(const MergedGraph& graph, std::string_view query, std::string_view note);

DiffImpact diff_impact_from_diff(const MergedGraph& graph, std::string_view diff_text,
                                 const answers::BlastOptions& options);

// Revision mode, over the front's delta.
DiffImpact diff_impact_from_delta(const delta::RevDelta& d, const answers::BlastOptions& options);
// `graph_delta_vs_rev`, then `diff_impact_from_delta`; the front's error text.
tarv_core::Result<DiffImpact> diff_impact_vs_rev(std::string_view repo_path, std::string_view base,
                                                 const answers::BlastOptions& options);
// The seed candidates of a revision delta, before the presence filter.
std::vector<NodeId> rev_candidates(const delta::RevDelta& d);
// The ids that are nodes of `graph`, first occurrence kept.
std::vector<NodeId> present(const MergedGraph& graph, const std::vector<NodeId>& ids);

void write_changed(tarv_core::json::Writer& w, const ChangedNode& c);
std::string diff_impact_json(const DiffImpact& d);

}  // namespace tarv_engine::diff_impact
