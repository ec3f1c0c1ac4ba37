#pragma once
// Which nodes of a graph are test cases, which test functions point straight
// at which nodes, which test modules pair with which modules, and how a node
// sits inside its modules. The tests-to-run answer asks it on every seed and
// on every edge of its walk, so every question is a hash lookup; only
// `module_chain` walks (the container chain, bounded by a visited set).
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "core/src/edge.h"
#include "core/src/ids.h"
#include "core/src/node_id.h"
#include "graph/src/merged.h"

namespace tarv_engine::tests_for {

using tarv_core::NodeId;
using tarv_graph::merged::MergedGraph;

// (module, the nodes met on the way up to just below it, the start first).
using ModuleChain = std::vector<std::pair<NodeId, std::vector<NodeId>>>;

struct TestIndex {
  absl::flat_hash_map<NodeId, tarv_core::NodeKindId> kinds;
  absl::flat_hash_map<NodeId, NodeId> parents;
  absl::flat_hash_set<NodeId> fixtures;
  absl::flat_hash_set<NodeId> fixture_callees;
  absl::flat_hash_set<NodeId> test_fns;
  absl::flat_hash_map<NodeId, std::vector<NodeId>> fn_tests;
  absl::flat_hash_map<NodeId, std::vector<NodeId>> module_tests;
  // A class and its own constructor method: a call bound to a class (as a
  // Python call of a class is) runs that method.
  absl::flat_hash_map<NodeId, NodeId> constructors;
  // A class and the classes that inherit from it directly, in edge order.
  absl::flat_hash_map<NodeId, std::vector<NodeId>> subclasses;
  // The nodes `is_case` holds for, made once the tables above are filled.
  absl::flat_hash_set<NodeId> cases;

  static TestIndex build(const MergedGraph& graph);

  std::optional<tarv_core::NodeKindId> kind_of(NodeId node) const;
  bool is_case(NodeId node) const;
  // What makes a test case, read from the tables above.
  bool case_by_kind(NodeId node) const;
  // A module-level TESTS edge, or one the tests pass derived from calls.
  bool is_pairing(const tarv_core::Edge& edge) const;
  // The enclosing modules, nearest first (the node itself when a module).
  ModuleChain module_chain(NodeId node) const;
  // A MODULE marked as test code.
  bool is_test_module(NodeId node) const;
};

// A TESTS edge the build's tests pass derived from calls into a tested
// module: the walk never follows it and the index ignores it.
bool is_derived_fn_tests(const tarv_core::Edge& edge);
std::set<std::pair<NodeId, NodeId>> derived_fn_tests(const MergedGraph& graph);

}  // namespace tarv_engine::tests_for
