// Graph counts, their deltas and the verdict.
#include "engine/src/rules/counts.h"

#include <absl/container/flat_hash_set.h>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "engine/src/rules/gaps.h"
#include "graph/src/view.h"

namespace tarv_engine::gaps {

uint64_t GraphCounts::total_gaps() const {
  uint64_t n = 0;
  for (const auto& [k, v] : gaps_by_category) n += v;
  return n;
}

namespace {

void write_counts(tarv_core::json::Writer& w, const CountMap& m) {
  w.begin_object();
  for (const auto& [k, v] : m) w.member_u64(k, v);
  w.end_object();
}

int64_t clamp(uint64_t v) { return v > uint64_t(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v); }

}  // namespace

void GraphCounts::write(tarv_core::json::Writer& w) const {
  w.begin_object().key("nodes_by_kind");
  write_counts(w, nodes_by_kind);
  w.key("edges_by_category");
  write_counts(w, edges_by_category);
  w.key("gaps_by_category");
  write_counts(w, gaps_by_category);
  w.end_object();
}

void write_delta(tarv_core::json::Writer& w, const DeltaMap& d) {
  w.begin_object();
  for (const auto& [k, v] : d) w.member_i64(k, v);
  w.end_object();
}

GraphCounts graph_counts(const tarv_graph::merged::MergedGraph& graph) {
  GraphCounts c;
  absl::flat_hash_set<tarv_core::NodeId> seen;
  for (const tarv_graph::view::NodeRef n : tarv_graph::view::GraphView(graph).nodes()) {
    const std::optional<tarv_core::NodeKindId> k = n.kind();
    if (!k || !seen.insert(n.id()).second) continue;
    ++c.nodes_by_kind[tarv_code_domain::node_kind::name(*k)];
  }
  for (const tarv_core::Edge& e : graph.all_edges()) ++c.edges_by_category[tarv_code_domain::edge_category::name(e.category)];
  for (std::string_view cat : kRootFreeCategories) c.gaps_by_category[cat] = 0;
  auto rows = collect_rows(graph, {}, kRootFreeCategories, {});
  for (const GapRow& r : rows) ++c.gaps_by_category[r.category];
  return c;
}

DeltaMap deltas(const CountMap& before, const CountMap& after) {
  DeltaMap out;
  for (const auto& [k, v] : after) out[k] = clamp(v);
  for (const auto& [k, v] : before) out[k] -= clamp(v);
  for (auto it = out.begin(); it != out.end();) it = it->second == 0 ? out.erase(it) : std::next(it);
  return out;
}

std::string_view verdict(const GraphCounts& before, const GraphCounts& after) {
  auto nodes = deltas(before.nodes_by_kind, after.nodes_by_kind);
  auto edges = deltas(before.edges_by_category, after.edges_by_category);
  auto gaps = deltas(before.gaps_by_category, after.gaps_by_category);
  bool improved = false, gap_rose = false;
  for (const auto& [k, v] : nodes) improved = improved || v > 0;
  for (const auto& [k, v] : edges) improved = improved || (v > 0 && k != "DEFINES" && k != "CONTAINS");
  for (const auto& [k, v] : gaps) {
    improved = improved || v < 0;
    gap_rose = gap_rose || v > 0;
  }
  if (!improved) return "drop";
  return gap_rose ? "review" : "keep";
}

}  // namespace tarv_engine::gaps
