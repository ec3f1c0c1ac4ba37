#include "engine/src/passes/tests_edges.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "core/src/json_writer.h"
#include "engine/src/passes/chunks.h"
#include "graph/src/view.h"

namespace tarv_engine::passes {

namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;
using tarv_core::Edge;
using tarv_core::NodeId;

void TestCellStats::report() const {
  if (edges == 0) return;
  tarv_core::diag::linef("[test-cells] nodes={} tests={} edges={} (fn={} module={}) dangling={}",
               nodes, tests,
               edges, fn,
               module, dangling);
}

TestCells find_test_cells(const MergedGraph& graph) {
  TestCells out;
  TestCellStats& stats = out.stats;
  const tarv_graph::view::GraphView view(graph);
  // Each (target, test) pair once, grouped by target: sorted, since nothing
  // below depends on the order the targets come in (each cell's entries are
  // sorted, and the cells are written by position).
  std::vector<std::pair<NodeId, NodeId>> pairs;
  for (const Edge* e : tests_edges_in(view)) pairs.emplace_back(e->to, e->from);
  if (pairs.empty()) return out;
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  stats.edges = pairs.size();
  // Each target with the run of its tests in `pairs`.
  struct Target {
    NodeId id;
    size_t begin, end;
  };
  std::vector<Target> targets;
  for (size_t i = 0; i < pairs.size(); ++i)
    if (targets.empty() || targets.back().id != pairs[i].first) targets.push_back(Target{pairs[i].first, i, i + 1});
    else targets.back().end = i + 1;
  std::vector<NodeId> all_tests;
  all_tests.reserve(pairs.size());
  for (const auto& [_, test] : pairs) all_tests.push_back(test);
  std::sort(all_tests.begin(), all_tests.end());
  all_tests.erase(std::unique(all_tests.begin(), all_tests.end()), all_tests.end());

  // What an id is to the cells, looked up once for every node of the graph:
  // a target, a test, or both.
  constexpr uint8_t kTarget = 1, kTest = 2;
  absl::flat_hash_map<NodeId, uint8_t> role;
  role.reserve(targets.size() + all_tests.size());
  for (const Target& t : targets) role[t.id] |= kTarget;
  for (NodeId t : all_tests) role[t] |= kTest;
  // Records are matched run by run on the pool; the first record of an id
  // (for tests: the first with a qname and a kind) wins, in graph order.
  struct Found {
    std::vector<std::pair<NodeId, size_t>> targets;
    std::vector<std::tuple<NodeId, std::string_view, tarv_core::NodeKindId>> tests;
  };
  const std::vector<Run> runs = runs_of(node_list_sizes(view), 4096);
  std::vector<Found> found = map_runs(runs, [&](const Run& r) {
    Found out;
    for (size_t j = r.begin; j < r.end; ++j) {
      NodeId id = view.node_at(r.list, j).id();
      const auto it = role.find(id);
      if (it == role.end()) continue;
      if (it->second & kTarget) out.targets.emplace_back(id, j);
      if (it->second & kTest) {
        auto q = view.qname_in(r.list, id);
        auto k = view.kind_in(r.list, id);
        if (q && k) out.tests.emplace_back(id, *q, *k);
      }
    }
    return out;
  });
  absl::flat_hash_map<NodeId, std::pair<size_t, size_t>> position;
  absl::flat_hash_map<NodeId, std::pair<std::string_view, tarv_core::NodeKindId>> known;
  position.reserve(targets.size());
  known.reserve(all_tests.size());
  for (size_t r = 0; r < runs.size(); ++r) {
    for (const auto& [id, j] : found[r].targets) position.try_emplace(id, runs[r].list, j);
    for (const auto& [id, qname, kind] : found[r].tests)
      known.try_emplace(id, qname, kind);
  }
  found.clear();
  for (NodeId t : all_tests)
    if (!known.contains(t)) ++stats.dangling;
  for (const Target& t : targets)
    if (!position.contains(t.id)) ++stats.dangling;
  for (const auto& [_, t] : pairs) {
    auto k = known.find(t);
    if (k == known.end()) continue;
    if (k->second.second == nk::FUNCTION || k->second.second == nk::METHOD) ++stats.fn;
    if (k->second.second == nk::MODULE) ++stats.module;
  }

  // Each target's cell is made from its own tests alone, so the cells are
  // made on the pool; they are written in node order, one node per entry.
  using Made = TestCells::Made;
  struct MadeRun {
    std::vector<Made> made;
    std::vector<NodeId> listed;
  };
  std::vector<MadeRun> made_runs = map_runs(runs_of({targets.size()}, 256), [&](const Run& r) {
    MadeRun out;
    std::vector<std::tuple<std::string_view, std::string_view, NodeId>> entries;
    for (size_t i = r.begin; i < r.end; ++i) {
      auto pos = position.find(targets[i].id);
      if (pos == position.end()) continue;
      entries.clear();
      for (size_t p = targets[i].begin; p < targets[i].end; ++p) {
        const NodeId t = pairs[p].second;
        auto k = known.find(t);
        if (k == known.end()) continue;
        entries.emplace_back(k->second.first, nk::name(k->second.second), t);
      }
      if (entries.empty()) continue;
      std::sort(entries.begin(), entries.end());
      for (const auto& e : entries) out.listed.push_back(std::get<2>(e));
      std::string json = "{\"tests\":[";
      for (size_t j = 0; j < entries.size() && j < 50; ++j) {
        if (j) json += ',';
        json += "{\"test\":";
        tarv_core::json::append_string(json, std::get<0>(entries[j]));
        json += ",\"kind\":";
        tarv_core::json::append_string(json, std::get<1>(entries[j]));
        json += '}';
      }
      json += "],\"total\":";
      tarv_core::json::append_u64(json, entries.size());
      json += '}';
      out.made.push_back(Made{pos->second, std::move(json)});
    }
    return out;
  });
  absl::flat_hash_set<NodeId> listed;
  std::vector<Made>& payloads = out.payloads;
  for (MadeRun& part : made_runs) {
    listed.insert(part.listed.begin(), part.listed.end());
    std::move(part.made.begin(), part.made.end(), std::back_inserter(payloads));
  }
  made_runs.clear();
  // Targets are distinct records: no two entries share a position.
  std::sort(payloads.begin(), payloads.end(), [](const Made& a, const Made& b) { return a.pos < b.pos; });
  stats.nodes = payloads.size();
  stats.tests = listed.size();
  return out;
}

TestCellStats write_test_cells(MergedGraph& graph, TestCells found) {
  tarv_graph::view::GraphWriter writer(graph);
  const tarv_graph::view::GraphView view = writer.view();
  std::vector<TestCells::Made>& payloads = found.payloads;
  // The first TEST cell takes the payload in place and any later ones go;
  // a node without one gets it at the end.
  map_runs(runs_of({payloads.size()}, 512), [&](const Run& r) {
    for (size_t i = r.begin; i < r.end; ++i) {
      TestCells::Made& m = payloads[i];
      std::vector<tarv_core::Cell>& cells = writer.cells_of(view.node_at(m.pos.first, m.pos.second));
      const auto first = std::find_if(cells.begin(), cells.end(), [](const tarv_core::Cell& c) { return c.cell_type == ct::TEST; });
      if (first == cells.end()) {
        cells.push_back(tarv_core::Cell{ct::TEST, tarv_core::CellPayload::json(std::move(m.json))});
        continue;
      }
      first->payload = tarv_core::CellPayload::json(std::move(m.json));
      cells.erase(std::remove_if(first + 1, cells.end(), [](const tarv_core::Cell& c) { return c.cell_type == ct::TEST; }),
                  cells.end());
    }
    return 0;
  });
  if (!payloads.empty()) writer.invalidate_but_nodes();
  return found.stats;
}

TestCellStats fill_test_cells(MergedGraph& graph) { return write_test_cells(graph, find_test_cells(graph)); }

}  // namespace tarv_engine::passes
