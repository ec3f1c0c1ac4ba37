#pragma once
// Flows from entry points: what a route, a consumer or a command sets in
// motion over the carry categories. The pieces here (entry points, the hop
// row, the service-boundary classifier) are shared by every flow analysis;
// the answers are the entry flows and the cross-stack trace.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "activation/src/algo/adjacency.h"
#include "activation/src/algo/reach.h"
#include "core/src/json_writer.h"
#include "core/src/node_id.h"
#include "engine/src/answers/absence.h"
#include "engine/src/answers/find.h"
#include "engine/src/answers/live.h"
#include "engine/src/answers/locator.h"
#include "engine/src/flows/keying.h"
#include "graph/src/merged.h"
#include "graph/src/view.h"

namespace tarv_engine::trace {

using answers::LiveSet;
using answers::Located;
using answers::Locator;
using tarv_core::EdgeCategoryId;
using tarv_core::NodeId;
using tarv_graph::merged::MergedGraph;

// The 26 edge categories a flow walks, in carry order.
std::span<const EdgeCategoryId> carry_categories();
// The carry categories' adjacency of the graph, built once per graph.
std::shared_ptr<const tarv_activation::algo::Adjacency> carry_adjacency(const MergedGraph& graph);

// The bounded breadth-first walk of `reach::bfs` from one seed, forward or
// backward, for callers that walk from many seeds over one adjacency: the
// visited marks are epoch stamps kept between walks, so a walk costs what it
// reaches, not the size of the graph.
class FlowWalker {
 public:
  explicit FlowWalker(const tarv_activation::algo::Adjacency& adj) : adj_(adj), stamp_(adj.node_count(), 0) {}
  std::vector<tarv_activation::algo::reach::Reached> walk(NodeId seed, tarv_activation::algo::Walk direction,
                                                          uint64_t max_depth);

 private:
  const tarv_activation::algo::Adjacency& adj_;
  std::vector<uint32_t> stamp_;
  uint32_t epoch_ = 0;
  std::vector<std::pair<uint32_t, uint64_t>> queue_;
};

// The category names that carry a flow into or out of the node's kind, the
// first repository graph knowing the node deciding; empty for a node no
// repository graph gives a kind.
std::vector<std::string> mechanisms_of(const MergedGraph& graph, NodeId node);

// One entry point of the code (kind, role or name rule); texts borrowed from
// the graph.
struct Entry {
  std::string_view name;
  std::string_view qname;
  NodeId id;
};

// Every entry point, repository graph by repository graph in node order; the
// first occurrence of an id wins.
std::vector<Entry> entries(const MergedGraph& graph);

// Lower-cased (full mapping), every blank and "-" made "_": "POST /orders"
// gives "post_/orders".
std::string flow_key(std::string_view text);

// One walked edge as the caller sees it.
struct TraceHop {
  uint64_t depth = 0;
  std::string mechanism;
  bool cross_service = false;
  bool cross_repo = false;
  std::string from_qname;
  std::string to_qname;
  std::string to_kind;
  bool to_live = false;
  std::optional<std::string> to_file;
  std::optional<int64_t> to_line;
};
void write_hop(tarv_core::json::Writer& w, const TraceHop& hop);

struct Crossing {
  bool service = false;
  bool repo = false;
};

// The service and repository boundary classifier of one answer. Services are
// computed once per node; the labels are deliberately empty, so services
// named from files never carry a repository prefix.
class Sides {
 public:
  Sides(const MergedGraph& graph, const Locator& locator);

  std::optional<std::string> service_key(NodeId node);
  Crossing cross(NodeId from, NodeId to);
  TraceHop hop(const LiveSet& live, uint64_t depth, NodeId from, NodeId to, EdgeCategoryId category);

  const Keying& keying() const { return keying_; }
  const Locator& locator() const { return locator_; }
  std::optional<tarv_core::RepoId> repo_of(NodeId node) const;
  // The node's qname, empty when no graph holds one.
  std::string_view qname_of(NodeId node) const;
  bool repo_map_empty() const { return view_.node_count() == 0; }
  // The located row, computed once per node.
  const Located& located(NodeId node);

 private:
  Keying keying_;
  const Locator& locator_;
  tarv_graph::view::GraphView view_;
  absl::flat_hash_map<NodeId, std::optional<std::string>> services_;
  absl::flat_hash_map<NodeId, Located> located_;
  Labels labels_;
};

struct EntryFlow {
  std::string key;
  Located entry;
  uint64_t reach = 0;
  bool cross_service = false;
  std::vector<std::string> mechanisms;
  std::vector<std::string> services;
  std::vector<TraceHop> hops;
};

// Every entry point's forward walk within `depth` hops; entries that reach
// nothing have no row. Sorted by key, entry qname, entry id.
std::vector<EntryFlow> entry_flows_with_live(const MergedGraph& graph, const LiveSet& live, const Labels& labels,
                                             uint64_t depth);
std::string entry_flows_json(const std::vector<EntryFlow>& flows);
// Frees the flows on the pool, block by block: their hops hold millions of
// texts on large graphs.
void release_flows(std::vector<EntryFlow> flows);

// ---- the cross-stack trace -------------------------------------------------

struct TraceOptions {
  std::optional<std::string> to;
  uint64_t depth = 6;
  uint64_t max_paths = 10;  // 0: every path
};

struct Resolved {
  std::optional<NodeId> node;
  std::vector<find::FoundNode> candidates;
  std::string_view resolved_by = "none";
};

// By exact qname, then exact name, then the top of a name search when its
// tier is exact or close enough to mean the node.
Resolved resolve(const MergedGraph& graph, std::string_view text);

struct TracePath {
  uint64_t rank = 0;
  std::vector<TraceHop> hops;
  uint64_t cross_service_hops = 0;
  std::vector<std::string> mechanisms;
  uint64_t length = 0;
  bool directed = true;
};

struct TraceAnswer {
  std::optional<Located> seed;
  std::optional<Located> target;
  std::string resolved_by = "none";
  std::vector<TraceHop> hops;
  std::vector<TracePath> paths;
  bool truncated = false;
  std::optional<absence::Absence> absence;
};

// Steps of the path search; past this many extensions the search stops.
inline constexpr uint64_t kStepBudget = 49999;

// How many candidate paths the search holds before it ranks them and cuts
// them to `max_paths`: four times the paths asked for, at least 1024. When
// that many could never be cut (0, every path, or a count so large that four
// times it does not fit), the candidates are ranked once, at the end: the
// step budget bounds how many there can be.
uint64_t candidate_cap(uint64_t max_paths);

TraceAnswer cross_stack_trace_with_live(const MergedGraph& graph, const LiveSet& live, std::string_view feature,
                                        const TraceOptions& options);
std::string trace_json(const TraceAnswer& answer);

}  // namespace tarv_engine::trace
