#pragma once
// Repository labels: a short, readable, unique name for every repository of
// a build, taken from the tail of its root path ("api"; "billing/api" and
// "shop/api" when two roots end alike). Diagnostic lines end with them and
// answers name services by them.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "core/src/cell.h"
#include "core/src/node_id.h"
#include "graph/src/merged.h"
#include "engine/src/pipeline/steps/repo_labels.h"
#include "engine/src/pipeline/steps/service_keying.h"

namespace tarv_engine::arch {

// Every non-PROJECT node's file (POSITION first, then ROUTE_METHOD or
// ENDPOINT_HIT), with one propagation pass over DEFINES, CONTAINS, CALLS and
// HANDLED_BY edges; and the number of such nodes left without a file.
struct FileIndex {
  absl::flat_hash_map<tarv_core::NodeId, uint32_t> files;  // node -> its file's place in `names`
  std::vector<std::string> names;                          // each file once
  uint64_t unlocated = 0;
};
FileIndex file_index(const tarv_graph::merged::MergedGraph& graph);

// What the service map reads of `file_index`, by record: per repository
// graph, each node row's file as its place in `names` (`kNoFile` for none)
// and whether the node ends a cross edge, with the unlocated count. Four
// bytes a record instead of a hash entry a node, so it is kept with the
// graph's other derived indexes rather than made again per call; a change
// to the graph drops it.
struct RecordFiles {
  static constexpr uint32_t kEnd = 1u << 31;     // the node ends a cross edge
  static constexpr uint32_t kNoFile = kEnd - 1;  // the rest of a row: its file
  std::vector<std::vector<uint32_t>> rows;       // [repository graph][node row]
  std::vector<std::string> names;
  uint64_t unlocated = 0;

  // The bytes it holds.
  size_t bytes() const;
};
std::shared_ptr<const RecordFiles> record_files(const tarv_graph::merged::MergedGraph& graph);

// The service `service_map_with` gives each of `ids` that it places, found
// by reading only those nodes, the edges that spread a file to them and
// their neighbours: for a few nodes rather than the whole graph.
absl::flat_hash_map<tarv_core::NodeId, std::string> services_of(const tarv_graph::merged::MergedGraph& graph,
                                                                const Labels& labels, const ServiceKeying& keying,
                                                                const absl::flat_hash_set<tarv_core::NodeId>& ids);

struct ServiceSummary {
  std::string id;
  std::string repo;
  std::vector<std::string> languages;
  uint64_t files = 0;
  uint64_t nodes = 0;
  uint64_t routes = 0;
  uint64_t endpoints = 0;
  uint64_t cli_commands = 0;
  uint64_t queue_consumers = 0;
  uint64_t inbound = 0;
  uint64_t outbound = 0;
};

struct ServiceLink {
  std::string from;
  std::string to;
  std::string mechanism;
  std::string channel;
  uint64_t count = 0;
  std::string confidence;
  std::string example_from_qname;
  std::string example_to_qname;
};

struct ServiceMap {
  std::string keying;
  std::vector<ServiceSummary> services;  // ascending id
  std::vector<ServiceLink> links;
  uint64_t self_links = 0;
  uint64_t unlocated_nodes = 0;

  std::string to_json() const;
};

ServiceMap service_map_with(const tarv_graph::merged::MergedGraph& graph, const Labels& labels,
                            const ServiceKeying& keying);
ServiceMap service_map(const tarv_graph::merged::MergedGraph& graph, const Labels& labels);

}  // namespace tarv_engine::arch
