#pragma once
// API spec status: the operations that OpenAPI documents and feature YAML
// files declare, against the server routes that implement them. The pairing
// itself is the post-build pass's (a DOCUMENTS edge from an operation to the
// route serving it); this answer reads those links and adds which routes of
// a governed service no contract declares.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/src/json_writer.h"
#include "engine/src/answers/locator.h"

namespace tarv_engine::spec_status {

using answers::Located;
using tarv_core::NodeId;
using tarv_graph::merged::MergedGraph;

struct DeclaredOp {
  std::string feature;
  std::string method;
  std::string path;
  std::string source;  // "openapi" or "feature_yaml"
  NodeId node;
};

struct ServerRoute {
  std::string method;
  std::string path;
  NodeId node;
  tarv_core::RepoId repo;
};

struct SpecStatusRow {
  std::optional<std::string> feature;
  std::optional<std::string> source;
  std::string method;
  std::string path;
  std::string status;
  std::optional<std::string> confidence;
  std::optional<std::string> pairing;
  std::optional<Located> route;
  std::optional<Located> handler;
  std::optional<Located> decl;
};

struct FeatureTally {
  uint64_t declared = 0;
  uint64_t implemented = 0;
  uint64_t declared_missing = 0;
};

struct SpecStatus {
  std::vector<SpecStatusRow> rows;
  std::map<std::string, FeatureTally> by_feature;
  std::vector<std::string> governed_services;
  uint64_t ungoverned_routes = 0;

  std::string summary() const;
  std::string to_json() const;
};

void sort_rows(std::vector<SpecStatusRow>& rows);
// The file stem of the declaring node's file, else "(unplaced)".
std::string fallback_feature(const std::optional<std::string>& file);
SpecStatusRow declared_row(const DeclaredOp& op, std::string status, std::optional<std::string> confidence,
                           std::optional<std::string> pairing, std::optional<Located> route,
                           std::optional<Located> handler, std::optional<Located> decl);
// Route node id -> its position in the list; a repeated id keeps its last.
absl::flat_hash_map<NodeId, size_t> route_index(const std::vector<ServerRoute>& routes);

void write_row(tarv_core::json::Writer& w, const SpecStatusRow& row);

// The whole answer; prints "[sdd] spec_status " and the summary.
SpecStatus spec_status(const MergedGraph& graph, const std::map<tarv_core::RepoId, std::string>& labels,
                       const std::optional<std::string>& feature);

}  // namespace tarv_engine::spec_status
