#include "engine/src/history/test_index.h"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/evidence.h"
#include "code-domain/src/cells/origin.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"
#include "core/src/pool.h"
#include "graph/src/view.h"

namespace tarv_engine::tests_for {

namespace ec = tarv_code_domain::edge_category;
namespace nk = tarv_code_domain::node_kind;

namespace {

bool is_callable(std::optional<tarv_core::NodeKindId> k) { return k && (*k == nk::FUNCTION || *k == nk::METHOD); }

// A method the language runs when its class is called.
bool is_constructor(const tarv_graph::view::NodeRef& n, tarv_core::NodeKindId kind) {
  return kind == nk::METHOD && n.parent_kind() == nk::CLASS && n.name() == "__init__";
}

void append_once(std::vector<NodeId>& list, NodeId id) {
  if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

}  // namespace

bool is_derived_fn_tests(const tarv_core::Edge& edge) {
  if (edge.category != ec::TESTS) return false;
  auto derived = [](std::string_view emitter, const auto& rule) {
    return emitter == "pass:tests" && rule && *rule == "calls_into_tested_module";
  };
  // The first evidence cell decides, read in place when it is spelt as the
  // build writes it.
  for (const tarv_core::Cell& c : edge.cells) {
    if (c.cell_type != tarv_code_domain::cell_type::EVIDENCE) continue;
    if (auto v = tarv_code_domain::cells::read_view(c)) return derived(v->emitter, v->rule);
    auto ev = tarv_code_domain::cells::read<tarv_code_domain::evidence::Evidence>(c);
    return ev && derived(ev->emitter, ev->rule);
  }
  return false;
}

std::set<std::pair<NodeId, NodeId>> derived_fn_tests(const MergedGraph& graph) {
  std::set<std::pair<NodeId, NodeId>> out;
  for (const tarv_core::Edge& e : graph.all_edges())
    if (is_derived_fn_tests(e)) out.emplace(e.from, e.to);
  return out;
}

// The nodes and then the edges are read in blocks on the pool, each block
// keeping what it found in order; the tables are filled from the blocks in
// graph order, as one pass over the graph fills them (a node two graphs
// list keeps the later one's kind and parent).
TestIndex TestIndex::build(const MergedGraph& graph) {
  TestIndex ix;
  const tarv_graph::view::GraphView view(graph);
  struct NodesRead {
    std::vector<std::pair<NodeId, tarv_core::NodeKindId>> kinds;
    std::vector<std::pair<NodeId, NodeId>> parents;
    std::vector<NodeId> fixtures;
    std::vector<std::pair<NodeId, NodeId>> constructors;
  };
  constexpr size_t kNodeBlock = 16384;
  std::vector<NodesRead> nodes = tarv_core::pool::par_map_ordered(view.node_blocks(kNodeBlock), [&](const auto& b) {
    NodesRead out;
    out.kinds.reserve(b.end - b.first);
    out.parents.reserve(b.end - b.first);
    for (size_t i = b.first; i < b.end; ++i) {
      const tarv_graph::view::NodeRef n = view.node_at(b.graph, i);
      const std::optional<tarv_core::NodeKindId> k = n.kind();
      if (k) out.kinds.emplace_back(n.id(), *k);
      const std::optional<NodeId> p = n.parent();
      if (p) out.parents.emplace_back(n.id(), *p);
      if (k && p && is_constructor(n, *k)) out.constructors.emplace_back(*p, n.id());
      if (tarv_code_domain::cells::any_origin_says(n.cells(), "provenance", "test_fixture"))
        out.fixtures.push_back(n.id());
    }
    return out;
  });
  size_t kinds = 0, parents = 0;
  for (const NodesRead& r : nodes) {
    kinds += r.kinds.size();
    parents += r.parents.size();
  }
  // The four tables fill side by side, each from every block in order.
  const std::vector<int> tables = {0, 1, 2, 3};
  tarv_core::pool::par_map_ordered(tables, [&](int table) {
    if (table == 0) {
      ix.kinds.reserve(kinds);
      for (const NodesRead& r : nodes)
        for (const auto& [id, k] : r.kinds) ix.kinds.insert_or_assign(id, k);
    } else if (table == 1) {
      ix.parents.reserve(parents);
      for (const NodesRead& r : nodes)
        for (const auto& [id, p] : r.parents) ix.parents.insert_or_assign(id, p);
    } else if (table == 2) {
      for (const NodesRead& r : nodes) ix.fixtures.insert(r.fixtures.begin(), r.fixtures.end());
    } else {
      for (const NodesRead& r : nodes)
        for (const auto& [cls, init] : r.constructors) ix.constructors.insert_or_assign(cls, init);
    }
    return 0;
  });
  nodes.clear();
  // A block's finds: the callables fixtures call, and the TESTS edges from
  // test functions and from modules to modules, (tested, test) each.
  struct EdgesRead {
    std::vector<NodeId> fixture_callees;
    std::vector<std::pair<NodeId, NodeId>> fn_tests, module_tests, subclasses;
  };
  constexpr size_t kEdgeBlock = 65536;
  std::vector<EdgesRead> edges =
      tarv_core::pool::par_map_ordered(view.edge_blocks(kEdgeBlock), [&](std::span<const tarv_core::Edge> block) {
        EdgesRead out;
        for (const tarv_core::Edge& e : block) {
          if (e.from == e.to) continue;
          if (e.category == ec::CALLS) {
            if (!ix.fixtures.contains(e.from)) continue;
            if (is_callable(ix.kind_of(e.to))) {
              out.fixture_callees.push_back(e.to);
            } else if (auto init = ix.constructors.find(e.to); init != ix.constructors.end()) {
              out.fixture_callees.push_back(init->second);
            }
          } else if (e.category == ec::INHERITS_FROM) {
            if (ix.kind_of(e.from) == nk::CLASS && ix.kind_of(e.to) == nk::CLASS)
              out.subclasses.emplace_back(e.to, e.from);
          } else if (e.category == ec::TESTS) {
            if (is_derived_fn_tests(e)) continue;
            auto from = ix.kind_of(e.from);
            if (!from) continue;
            if (is_callable(from)) {
              out.fn_tests.emplace_back(e.to, e.from);
            } else if (*from == nk::MODULE && ix.kind_of(e.to) == nk::MODULE) {
              out.module_tests.emplace_back(e.to, e.from);
            }
          }
        }
        return out;
      });
  for (const EdgesRead& r : edges) {
    ix.fixture_callees.insert(r.fixture_callees.begin(), r.fixture_callees.end());
    for (const auto& [tested, test] : r.fn_tests) {
      ix.test_fns.insert(test);
      append_once(ix.fn_tests[tested], test);
    }
    for (const auto& [tested, test] : r.module_tests) append_once(ix.module_tests[tested], test);
  }
  // A base class may have many subclasses: repeats are found by a set, not
  // by a scan of the list.
  absl::flat_hash_set<std::pair<NodeId, NodeId>> inherits;
  for (const EdgesRead& r : edges)
    for (const auto& [base, sub] : r.subclasses)
      if (inherits.emplace(base, sub).second) ix.subclasses[base].push_back(sub);
  // Every case is a test function or a fixture: the walk asks of each edge
  // it reads, and a set of the few cases answers from the cache.
  auto add_case = [&](NodeId id) {
    if (ix.case_by_kind(id)) ix.cases.insert(id);
  };
  for (NodeId id : ix.test_fns) add_case(id);
  for (NodeId id : ix.fixtures) add_case(id);
  return ix;
}

std::optional<tarv_core::NodeKindId> TestIndex::kind_of(NodeId node) const {
  auto k = kinds.find(node);
  if (k == kinds.end()) return std::nullopt;
  return k->second;
}

bool TestIndex::is_case(NodeId node) const { return cases.contains(node); }

bool TestIndex::case_by_kind(NodeId node) const {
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
