#pragma once
// Hubs: the nodes that carry the most structural load, ranked by fan-in,
// fan-out and the number of services on either side, over a stable degree
// index of the counted edges.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "activation/src/algo/adjacency.h"
#include "activation/src/algo/hubs.h"
#include "engine/src/answers/absence.h"
#include "engine/src/answers/locator.h"
#include "engine/src/structure/arch.h"
#include "graph/src/merged.h"

namespace tarv_engine::hubs {

struct HubArgs {
  std::optional<std::string> scope;
  std::optional<std::string> category;
  std::string surface = "engine";
  size_t top = 20;  // 0: every row
  uint32_t min_degree = 5;
  bool include_tests = false;
};

struct NodeInfo {
  uint32_t file = answers::FileNumbers::kNone;  // a number in the index's `file_names`
  std::string_view qname;  // the graph's own text, while it is unchanged
  tarv_core::NodeId id;
  tarv_core::RepoId repo;
  tarv_core::NodeKindId kind = 0;
  bool in_scope = true;
};

// The carry categories less DOCUMENTS, TESTS and DEPENDS_ON, in carry order.
std::vector<tarv_core::EdgeCategoryId> counted_categories();

struct HubIndex {
  tarv_activation::algo::Adjacency adjacency;
  tarv_activation::algo::hubs::DegreeTable degrees;
  std::vector<bool> in_scope;
  std::vector<tarv_core::RepoId> node_repos;
  // Each table node's file, as a number in `file_names` (`FileNumbers::kNone`
  // for none).
  std::vector<uint32_t> files;
  std::vector<std::string> file_names;
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  std::vector<std::string> categories;
  uint32_t nodes = 0;
  uint64_t tests_skipped = 0;

  // None when `category` names no registered category.
  static std::optional<HubIndex> build(const tarv_graph::merged::MergedGraph& graph, const answers::Locator& locator,
                                       const HubArgs& args);
  // The nearest-rank 99th percentile of the non-zero degrees of in-scope table nodes.
  uint32_t p99(const std::vector<uint32_t>& degrees) const;
};

std::set<tarv_core::NodeId> utility_hubs(const HubIndex& index, uint32_t threshold);

struct HubRow {
  std::string qname;
  std::string kind;
  std::optional<std::string> file;
  std::optional<int64_t> line;
  std::string label;
  uint32_t fan_in = 0;
  uint32_t fan_out = 0;
  std::vector<std::tuple<std::string, uint32_t, uint32_t>> by_category;
  std::vector<std::string> caller_services;
  std::vector<std::string> callee_services;
  double authority = 0;
  double hub = 0;
  bool live = false;
  std::string tier = "derived";
};

struct HubsAnswer {
  std::vector<HubRow> fan_in;
  std::vector<HubRow> fan_out;
  std::vector<HubRow> cross_service;
  uint64_t nodes = 0;
  uint64_t edges = 0;
  uint32_t p99_in = 0;
  uint32_t p99_out = 0;
  std::optional<absence::Absence> absence;

  std::string to_json() const;
};

std::string query(const HubArgs& args);
std::vector<std::tuple<std::string, uint32_t, uint32_t>> by_category(
    const tarv_activation::algo::hubs::DegreeTable& degrees, uint32_t node);

HubsAnswer hubs(const tarv_graph::merged::MergedGraph& graph, const arch::Labels& labels, const HubArgs& args);

}  // namespace tarv_engine::hubs
