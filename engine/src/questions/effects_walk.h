#pragma once
// The view the effects walk runs on. Every sink edge (a database access, a
// queue publish, an outgoing call, ...) is redirected to a proxy of its
// target, so the walk stops at a sink and reports it once, while the real
// node stays walkable through its other in-edges. With `cross_service` a
// proxy also carries its node's flow edges, so the walk goes on past a send
// into the receiving side.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "activation/src/algo/adjacency.h"
#include "activation/src/algo/reach.h"
#include "core/src/edge.h"
#include "graph/src/merged.h"

namespace tarv_engine::effects {

using tarv_core::EdgeCategoryId;
using tarv_core::NodeId;
using tarv_graph::merged::MergedGraph;

struct NodeInfo {
  tarv_core::NodeKindId kind;
  tarv_core::RepoId repo;
};
// Kind and repository of every id, from the first repository graph that
// records a kind for it.
using NodeInfoMap = absl::flat_hash_map<NodeId, NodeInfo>;
NodeInfoMap node_info(const MergedGraph& graph);

struct SinkRecord {
  NodeId node;
  size_t class_index = 0;
  std::string_view class_name;
};

// The seven categories that carry a request or message to another service.
bool is_flow_category(EdgeCategoryId c);
// The carry categories the walk follows (15, or 22 with `cross_service`).
std::vector<EdgeCategoryId> walk_categories(bool cross_service);
// The categories an empty answer cites: every sink edge category once.
std::vector<std::string> sink_mechanisms();

class WalkGraph {
 public:
  static WalkGraph build(const MergedGraph& graph, const NodeInfoMap& info,
                         const std::vector<EdgeCategoryId>& categories, bool cross_service);

  std::vector<NodeId> node_ids() const { return nodes_; }
  std::span<const tarv_core::Edge> edges() const { return edges_; }
  const absl::flat_hash_map<NodeId, SinkRecord>& sinks() const { return sinks_; }

  // The id a walk edge built from `edge` points to: its target, or the
  // target's sink proxy, made on first need.
  NodeId target(const tarv_core::Edge& edge, const NodeInfoMap& info, absl::flat_hash_set<NodeId>& known,
                absl::flat_hash_map<NodeId, NodeId>& redirect, std::vector<NodeId>& proxies);

 private:
  std::vector<NodeId> nodes_;
  std::vector<tarv_core::Edge> edges_;
  absl::flat_hash_map<NodeId, SinkRecord> sinks_;
};

using Hop = std::tuple<NodeId, NodeId, EdgeCategoryId>;

struct Hit {
  std::vector<Hop> path;  // seed first, proxies replaced by their nodes
  size_t class_index = 0;
  std::string_view class_name;
  NodeId node;
  uint64_t depth = 0;
  NodeId seed;
};

struct Walked {
  std::vector<tarv_activation::algo::reach::Reached> reached;
  std::vector<Hit> hits;  // discovery order
  absl::flat_hash_set<NodeId> expanded;
};

// The node info map, the view and its adjacency depend on the graph alone
// (and the `cross_service` choice), so they are built once per graph.
struct WalkIndex {
  NodeInfoMap info;
  WalkGraph view;
  tarv_activation::algo::Adjacency adjacency;
};
std::shared_ptr<const WalkIndex> walk_index(const MergedGraph& graph, bool cross_service);

Walked walk(const WalkGraph& view, const tarv_activation::algo::Adjacency& adjacency, const std::vector<NodeId>& seeds,
            uint64_t depth);

}  // namespace tarv_engine::effects
