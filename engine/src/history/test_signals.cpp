#include "engine/src/history/test_signals.h"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/pool.h"
#include "engine/src/external/signals.h"
#include "engine/src/history/tests_for.h"
#include "graph/src/view.h"

namespace tarv_engine::tests_for {

namespace ec = tarv_code_domain::edge_category;
namespace nk = tarv_code_domain::node_kind;
namespace ext = tarv_engine::external::signals;

// The nodes and then the edges are read in blocks on the pool, each block
// keeping what it found in order; the tables are filled from the blocks in
// graph order, as one pass fills them.
std::optional<Signals> Signals::build(const MergedGraph& graph, const TestIndex& index) {
  Signals s;
  const tarv_graph::view::GraphView view(graph);
  struct NodesRead {
    std::vector<NodeId> implicated, failed;
    std::vector<std::pair<NodeId, std::pair<uint32_t, uint32_t>>> counts;  // (fails, window)
    std::vector<std::pair<NodeId, uint32_t>> commits;
  };
  constexpr size_t kNodeBlock = 16384;
  const std::vector<NodesRead> nodes = tarv_core::pool::par_map_ordered(view.node_blocks(kNodeBlock), [&](const auto& b) {
    NodesRead out;
    for (size_t i = b.first; i < b.end; ++i) {
      const tarv_graph::view::NodeRef n = view.node_at(b.graph, i);
      for (const ext::FailEntry& f : ext::fail_entries(n.cells())) {
        if (f.implicated) {
          out.implicated.push_back(n.id());
          continue;
        }
        if (!f.latest_seq || !f.last_failed_seq || *f.latest_seq == *f.last_failed_seq) out.failed.push_back(n.id());
        out.counts.emplace_back(n.id(), std::make_pair(f.fails, f.window));
      }
      if (index.kind_of(n.id()) == nk::MODULE)
        if (auto churn = ext::module_churn(n.cells())) out.commits.emplace_back(n.id(), churn->commits);
    }
    return out;
  });
  for (const NodesRead& r : nodes) {
    s.implicated.insert(r.implicated.begin(), r.implicated.end());
    s.failed_in_latest_run.insert(r.failed.begin(), r.failed.end());
    for (const auto& [id, count] : r.counts) {
      auto [it, fresh] = s.fail_counts.try_emplace(id, 0u, 0u);
      it->second = std::max(it->second, count);
    }
    for (const auto& [id, commits] : r.commits) s.module_commits.try_emplace(id, commits);
  }
  for (NodeId id : s.failed_in_latest_run)
    for (const auto& [module, chain] : index.module_chain(id)) s.failing_modules.insert(module);
  struct Pair {
    NodeId from, to;
    uint32_t cochanges;
  };
  constexpr size_t kEdgeBlock = 65536;
  const std::vector<std::vector<Pair>> pairs =
      tarv_core::pool::par_map_ordered(view.edge_blocks(kEdgeBlock), [&](std::span<const tarv_core::Edge> block) {
        std::vector<Pair> out;
        for (const tarv_core::Edge& e : block) {
          if (e.category != ec::CO_CHANGES || e.from == e.to) continue;
          if (auto counts = ext::pair_counts(e.cells)) out.push_back(Pair{e.from, e.to, counts->cochanges});
        }
        return out;
      });
  for (const std::vector<Pair>& block : pairs)
    for (const Pair& p : block) {
      uint32_t& ab = s.module_cochanges[p.from][p.to];
      ab = std::max(ab, p.cochanges);
      uint32_t& ba = s.module_cochanges[p.to][p.from];
      ba = std::max(ba, p.cochanges);
    }
  if (s.failed_in_latest_run.empty() && s.fail_counts.empty() && s.implicated.empty() &&
      s.module_cochanges.empty() && s.module_commits.empty())
    return std::nullopt;
  return s;
}

RowSignals Signals::of_row(const TestIndex& index, NodeId test, const std::set<uint64_t>& seeds) const {
  RowSignals out;
  if (failed_in_latest_run.contains(test) || (index.kind_of(test) == nk::MODULE && failing_modules.contains(test)))
    out.words.emplace_back("failed_last_run");
  if (!implicated.empty() &&
      std::any_of(seeds.begin(), seeds.end(), [&](uint64_t s) { return implicated.contains(NodeId(s)); }))
    out.words.emplace_back("seed_on_failing_trace");
  if (seeds.empty() || module_cochanges.empty()) return out;
  ModuleChain test_modules = index.module_chain(test);
  bool cochanges = false;
  for (uint64_t s : seeds)
    for (const auto& [x, chain] : index.module_chain(NodeId(s))) {
      auto row = module_cochanges.find(x);
      if (row == module_cochanges.end()) continue;
      auto commits = module_commits.find(x);
      for (const auto& [y, unused] : test_modules) {
        auto n = row->second.find(y);
        if (n == row->second.end()) continue;
        cochanges = true;
        if (commits == module_commits.end() || commits->second == 0) continue;
        uint64_t permille = std::min<uint64_t>(uint64_t{n->second} * 1000 / commits->second, 1000);
        if (!out.cochange_permille || permille > *out.cochange_permille)
          out.cochange_permille = static_cast<uint32_t>(permille);
      }
    }
  if (cochanges) out.words.emplace_back("cochange");
  return out;
}

void Signals::add_cochange_rows(const TestIndex& index, const SeedList& seeds, Rows& rows) const {
  absl::flat_hash_set<NodeId> reached;
  for (const auto& [id, row] : rows)
    for (const auto& [module, chain] : index.module_chain(NodeId(id))) reached.insert(module);
  for (const auto& seed : seeds)
    for (const auto& [x, chain] : index.module_chain(seed.second)) {
      auto row = module_cochanges.find(x);
      if (row == module_cochanges.end()) continue;
      for (const auto& [y, count] : row->second) {
        if (!index.is_test_module(y) || reached.contains(y)) continue;
        Hit hit;
        hit.path.emplace_back(x, ec::CO_CHANGES);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) hit.path.emplace_back(*it, ec::DEFINES);
        hit.reason = "cochange";
        hit.depth = hit.path.size();
        hit.tier_level = 2;
        add_hit(rows, y, seed, std::move(hit));
      }
    }
}

}  // namespace tarv_engine::tests_for
