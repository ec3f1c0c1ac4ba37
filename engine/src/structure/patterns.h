#pragma once
// Handler pattern conformance: the route handlers of each service (or
// package) form a population; a handler's signature is the chain of layer
// roles from the handler to its first effect sink ("handler>service>
// repository>db"). A population whose most frequent signature holds a large
// enough share has it as its convention, and the handlers that differ are
// reported as divergences: an observed habit, never a rule.
#include <cstdint>
#include <map>
#include <span>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "activation/src/algo/adjacency.h"
#include "engine/src/answers/locator.h"
#include "engine/src/structure/arch.h"
#include "graph/src/merged.h"

namespace tarv_engine::patterns {

using tarv_core::NodeId;

struct Fact {
  std::optional<NodeId> owner;
  std::string_view qname;
  std::string_view name;
  std::span<const tarv_core::Cell> cells;
  tarv_core::RepoId repo;
  tarv_core::NodeKindId kind = 0;
};

struct Facts {
  std::vector<std::pair<NodeId, NodeId>> handler_routes;  // (handler, route)
  // The facts in first-met order, and where each id's is: a lookup reads a
  // small slot, not a whole fact.
  std::vector<Fact> facts;
  absl::flat_hash_map<NodeId, uint32_t> places;
  absl::flat_hash_set<NodeId> handlers;
  absl::flat_hash_set<NodeId> handler_hosts;
  absl::flat_hash_set<NodeId> service_members;
  absl::flat_hash_set<NodeId> data_accessors;
  absl::flat_hash_set<NodeId> injected;

  static Facts build(const tarv_graph::merged::MergedGraph& graph);
  bool is_service(NodeId node) const;
  const Fact* fact(NodeId node) const;
};

struct WalkGraph {
  std::vector<tarv_core::Edge> edges;
  absl::flat_hash_map<NodeId, std::pair<NodeId, std::string>> sinks;  // sink node -> (target, class)

  static WalkGraph build(const tarv_graph::merged::MergedGraph& graph, const Facts& facts);
  // The adjacency of the walk: it knows only the ends of walk edges.
  tarv_activation::algo::Adjacency adjacency() const;
};

struct Hop {
  NodeId from;
  NodeId to;
  tarv_core::EdgeCategoryId category = 0;
  bool backward = false;
};

struct RoleOf {
  NodeId node;
  std::string role;
  std::string source;
};

struct Signature {
  std::string text;
  std::vector<Hop> hops;
  std::vector<RoleOf> roles;
};

std::optional<std::string_view> segment_role(std::string_view segment);
std::optional<std::string_view> name_role(std::string_view qname, std::string_view name);
// The role of a hop target and the evidence it rests on.
std::optional<std::pair<std::string_view, std::string_view>> role_of(NodeId t, const Facts& facts);

Signature signature(NodeId handler, const tarv_activation::algo::Adjacency& adj, const WalkGraph& walk,
                    const Facts& facts, uint64_t depth);

std::pair<std::optional<std::string>, std::optional<std::string>> route_of(std::string_view qname,
                                                                           std::span<const tarv_core::Cell> cells);
std::optional<std::pair<std::string, std::optional<int64_t>>> site_of(const answers::Locator& locator,
                                                                      const tarv_core::Edge& edge);
std::string package_of(std::string_view path);

struct PatternOptions {
  std::optional<std::string> scope;
  uint64_t min_support = 5;
  uint64_t min_share = 75;
  uint64_t depth = 6;
  bool group_by_package = false;
};

// The part of a graph delta the delta mode reads.
struct PatternDelta {
  std::vector<NodeId> added;
  std::vector<NodeId> modified;
  std::vector<std::pair<NodeId, NodeId>> moved;  // (base, working tree)
  std::vector<std::tuple<NodeId, NodeId, tarv_core::EdgeCategoryId>> added_edges;
};

struct PatternHop {
  std::string from_qname;
  std::string to_qname;
  std::string category;
  bool backward = false;
  std::optional<std::string> site_file;
  std::optional<int64_t> site_line;
};

struct RoleSource {
  std::string qname;
  std::string role;
  std::string source;
};

struct Divergence {
  std::string service;
  std::string handler;
  std::optional<std::string> file;
  std::optional<int64_t> line;
  std::optional<std::string> route_method;
  std::optional<std::string> route_path;
  std::string signature;
  std::string convention;
  uint64_t matching = 0;
  uint64_t population = 0;
  std::vector<PatternHop> path;
  std::vector<RoleSource> role_sources;
};

struct BlindHandler {
  std::string handler;
  std::optional<std::string> file;
  std::optional<int64_t> line;
  std::optional<std::string> route_method;
  std::optional<std::string> route_path;
};

struct Population {
  std::string service;
  std::optional<std::string> package;
  uint64_t size = 0;
  uint64_t sighted = 0;
  std::string status;
  std::optional<std::string> convention;
  uint64_t matching = 0;
  std::vector<std::pair<std::string, uint64_t>> signatures;
  std::map<std::string, std::map<std::string, uint64_t>> role_sources;
  std::vector<Divergence> exceptions;
  std::vector<BlindHandler> blind;
};

struct PatternReport {
  bool delta_mode = false;
  uint64_t handlers = 0;
  uint64_t judged = 0;
  uint64_t skipped_small = 0;
  std::map<std::string, uint64_t> excluded;
  std::map<std::string, uint64_t> role_sources{{"edge", 0}, {"kind", 0}, {"name", 0}};
  std::vector<Population> populations;
  std::vector<Divergence> divergences;
  uint64_t blind = 0;

  std::string to_json() const;
};

PatternReport report(const tarv_graph::merged::MergedGraph& graph, const arch::Labels& labels,
                     const PatternOptions& options, const PatternDelta* delta);
PatternReport pattern_conformance(const tarv_graph::merged::MergedGraph& graph, const arch::Labels& labels,
                                  const PatternOptions& options);
PatternReport pattern_conformance_delta(const tarv_graph::merged::MergedGraph& graph, const arch::Labels& labels,
                                        const PatternDelta& delta, const PatternOptions& options);

}  // namespace tarv_engine::patterns
