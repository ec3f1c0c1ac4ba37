#pragma once
// What a change does to the graph: the graph of a git revision (the base)
// against the graph of the working tree, as located rows of added, removed,
// modified, moved and reconfidenced nodes and edges, each located in the
// side where it lives.
//
// `graph_delta_vs_rev` is the front every revision analysis starts from: it
// builds the working tree on the repository's parse cache (saving it), then
// the base revision materialised into a temporary tree on the same cache
// with the repository path as identity, so an unchanged declaration keeps
// its NodeId. The comparison itself is the activation delta; this module
// prepares its two sides and the moves it is offered, and locates its
// output.
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "activation/src/algo/delta.h"
#include "core/src/json_writer.h"
#include "core/src/node.h"
#include "core/src/result.h"
#include "engine/src/answers/locator.h"
#include "engine/src/history/git_rev.h"
#include "engine/src/pipeline/steps/driver.h"
#include "graph/src/merged.h"

namespace tarv_engine::delta {

using tarv_activation::algo::delta::DeltaSide;
using tarv_activation::algo::delta::EdgeKey;
using tarv_activation::algo::delta::GraphDelta;
using tarv_core::NodeId;
using tarv_graph::merged::MergedGraph;

struct DeltaFiles {
  uint64_t reused = 0;
  uint64_t reparsed = 0;
  uint64_t evicted = 0;
};

struct DeltaCounts {
  uint64_t nodes_added = 0;
  uint64_t nodes_removed = 0;
  uint64_t nodes_modified = 0;
  uint64_t nodes_moved = 0;
  uint64_t edges_added = 0;
  uint64_t edges_removed = 0;
  uint64_t edges_reconfidenced = 0;
  uint64_t regions_excluded = 0;
  uint64_t moves_ignored = 0;
};

struct DeltaNode {
  std::string change;  // "added", "removed", "modified", "moved"
  NodeId id;           // in the row's side
  std::optional<NodeId> before_id;
  std::string qname;
  std::optional<std::string> before_qname;
  std::string kind;
  std::optional<std::string> file;
  std::optional<int64_t> line;
  std::string side;  // "after", or "before" for removed rows
};

struct DeltaEdge {
  std::string change;  // "added", "removed", "reconfidenced"
  std::string from_qname;
  std::string to_qname;
  std::string category;
  std::string confidence;
  std::optional<std::string> was_confidence;
  std::optional<std::string> site_file;
  std::optional<int64_t> site_line;
  std::optional<std::string> basis;
  std::optional<std::string> emitter;
};

struct GraphDeltaAnswer {
  std::string base;  // the revision as the caller wrote it
  DeltaFiles files;
  DeltaCounts counts;
  std::vector<DeltaNode> nodes;
  std::vector<DeltaEdge> edges;
};

struct RevDelta {
  GraphDeltaAnswer answer;
  std::string base_sha;  // the commit the base resolved to
  build::GenerateResult base_build;
  build::GenerateResult work_build;
  GraphDelta delta;
  // The revision's tree going away while the answer is built from the
  // delta; the delta's end waits for it.
  std::future<void> tree_removal;
};

// An index of the working tree's graph that an answer reads, built beside
// the delta rather than after it. A failure leaves the index to the answer,
// which builds it again and reports it.
using WorkIndex = std::function<void(const MergedGraph& work)>;

// Lets a delta go once its answer is made: the revision's tree is gone
// before the caller hears back, while the two graphs are freed off its path.
void let_go(RevDelta&& d);

struct LocatedDelta {
  GraphDelta delta;
  std::vector<DeltaNode> nodes;
  std::vector<DeltaEdge> edges;
  uint64_t regions_excluded = 0;
};

// One graph prepared for the activation delta: copies of the nodes whose
// schema field list is JSON (so the comparison reads it as text), the REGION
// ids left out, and the positions of the copied nodes.
struct SideParts {
  std::vector<tarv_core::Node> copies;
  std::set<NodeId> regions;
  std::set<std::pair<size_t, size_t>> replaced;  // (repository index, node index)
};

SideParts side_parts(const MergedGraph& graph);
// Borrows `graph` and `parts`.
DeltaSide side(const MergedGraph& graph, const SideParts& parts);
LocatedDelta locate_delta(const MergedGraph& base_graph, const MergedGraph& work_graph,
                          const std::vector<std::pair<std::string, std::string>>& renames);
DeltaEdge edge_row(std::string_view change, const EdgeKey& key, const answers::Locator& locator,
                   const tarv_core::Edge* edge, std::optional<tarv_core::Confidence> was);

// The two builds of a comparison against a revision, on the repository's
// parse cache: the working tree's (its changed cache entries saved) and the
// revision tree's under the repository's identity. The revision's build
// starts once the working tree's has routed its files, on a copy of the
// cache as that build left it, so both reuse and reparse what they would
// one after the other while their later stages run side by side. A failure
// of the working tree's build comes first, then the tree's, then the
// revision's build.
struct RevBuilds {
  build::GenerateResult work;
  build::GenerateResult base;
  std::optional<cache::CacheDiff> base_diff;  // what the revision's build did with the cache
  std::future<void> removal;                  // the revision's tree going away
};
tarv_core::Result<RevBuilds> build_both(std::string_view repo_path,
                                        std::future<tarv_core::Result<git_rev::Materialized>> tree);

// The front; an error text when the path is no directory, the revision does
// not resolve or materialise, or a build fails. `warm` names the working
// graph's indexes the caller's answer reads.
tarv_core::Result<RevDelta> graph_delta_vs_rev(std::string_view repo_path, std::string_view base,
                                               const std::vector<WorkIndex>& warm = {});

void write_delta_node(tarv_core::json::Writer& w, const DeltaNode& n);
void write_delta_edge(tarv_core::json::Writer& w, const DeltaEdge& e);
std::string graph_delta_json(const GraphDeltaAnswer& a);

}  // namespace tarv_engine::delta
