#include "engine/src/history/test_index.h"

#include <algorithm>

#include "code-domain/src/cells/origin.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"
#include "graph/src/view.h"

namespace tarv_engine::tests_for {

namespace ec = tarv_code_domain::edge_category;
namespace nk = tarv_code_domain::node_kind;

namespace {

bool is_callable(std::optional<tarv_core::NodeKindId> k) { return k && (*k == nk::FUNCTION || *k == nk::METHOD); }

void append_once(std::vector<NodeId>& list, NodeId id) {
  if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

}  // namespace

bool is_derived_fn_tests(const tarv_core::Edge& edge) {
  if (edge.category != ec::TESTS) return false;
  auto ev = tarv_code_domain::evidence::Evidence::of(edge);
  return ev && ev->emitter == "pass:tests" && ev->rule && *ev->rule == "calls_into_tested_module";
}

std::set<std::pair<NodeId, NodeId>> derived_fn_tests(const MergedGraph& graph) {
  std::set<std::pair<NodeId, NodeId>> out;
  for (const tarv_core::Edge& e : graph.all_edges())
    if (is_derived_fn_tests(e)) out.emplace(e.from, e.to);
  return out;
}

TestIndex TestIndex::build(const MergedGraph& graph) {
  TestIndex ix;
  for (const tarv_graph::view::NodeRef n : tarv_graph::view::GraphView(graph).nodes()) {
    if (auto k = n.kind()) ix.kinds.insert_or_assign(n.id(), *k);
    if (auto p = n.parent()) ix.parents.insert_or_assign(n.id(), *p);
    if (tarv_code_domain::cells::any_origin_says(n.cells(), "provenance", "test_fixture")) ix.fixtures.insert(n.id());
  }
  for (const tarv_core::Edge& e : graph.all_edges()) {
    if (e.from == e.to) continue;
    if (e.category == ec::CALLS) {
      if (ix.fixtures.contains(e.from) && is_callable(ix.kind_of(e.to))) ix.fixture_callees.insert(e.to);
    } else if (e.category == ec::TESTS) {
      if (is_derived_fn_tests(e)) continue;
      auto from = ix.kind_of(e.from);
      if (!from) continue;
      if (is_callable(from)) {
        ix.test_fns.insert(e.from);
        append_once(ix.fn_tests[e.to], e.from);
      } else if (*from == nk::MODULE && ix.kind_of(e.to) == nk::MODULE) {
        append_once(ix.module_tests[e.to], e.from);
      }
    }
  }
  return ix;
}

std::optional<tarv_core::NodeKindId> TestIndex::kind_of(NodeId node) const {
  auto k = kinds.find(node);
  if (k == kinds.end()) return std::nullopt;
  return k->second;
}

bool TestIndex::is_case(NodeId node) const {
  auto k = kind_of(node);
  if (!k) return false;
  if (is_callable(k)) return test_fns.contains(node) || (fixtures.contains(node) && !fixture_callees.contains(node));
  return *k == nk::MODULE && fixtures.contains(node);
}

bool TestIndex::is_test_module(NodeId node) const { return kind_of(node) == nk::MODULE && fixtures.contains(node); }

bool TestIndex::is_pairing(const tarv_core::Edge& edge) const {
  if (edge.category != ec::TESTS) return false;
  if (kind_of(edge.from) == nk::MODULE) return true;
  return is_derived_fn_tests(edge);
}

ModuleChain TestIndex::module_chain(NodeId node) const {
  ModuleChain out;
  absl::flat_hash_set<NodeId> visited;
  std::vector<NodeId> chain;
  NodeId n = node;
  while (visited.insert(n).second) {
    if (kind_of(n) == nk::MODULE) out.emplace_back(n, chain);
    chain.push_back(n);
    auto p = parents.find(n);
    if (p == parents.end()) break;
    n = p->second;
  }
  return out;
}

}  // namespace tarv_engine::tests_for
