#include "engine/src/history/patterns_rev.h"

#include <set>
#include <tuple>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "code-domain/src/cell_type.h"
#include "graph/src/view.h"
#include "engine/src/pipeline/steps/driver.h"
#include "engine/src/history/delta.h"

namespace tarv_engine::patterns {

using tarv_graph::merged::MergedGraph;

namespace {

// The cells that say what a node is, position left out: a node whose lines
// merely shifted is not changed.
std::vector<const tarv_core::Cell*> identity_cells(const tarv_graph::view::NodeRef& n) {
  std::vector<const tarv_core::Cell*> out;
  for (const tarv_core::Cell& c : n.cells())
    if (c.cell_type != tarv_code_domain::cell_type::POSITION) out.push_back(&c);
  return out;
}

bool same_cells(const tarv_graph::view::NodeRef& a, const tarv_graph::view::NodeRef& b) {
  auto x = identity_cells(a), y = identity_cells(b);
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i)
    if (!(*x[i] == *y[i])) return false;
  return true;
}

}  // namespace

PatternDelta delta_between(const MergedGraph& base, const MergedGraph& work) {
  const tarv_graph::view::GraphView before(base);
  PatternDelta out;
  absl::flat_hash_set<tarv_core::NodeId> seen;
  for (const tarv_graph::view::NodeRef n : tarv_graph::view::GraphView(work).nodes()) {
    if (!seen.insert(n.id()).second) continue;
    const std::optional<tarv_graph::view::NodeRef> was = before.node(n.id());
    if (!was)
      out.added.push_back(n.id());
    else if (!same_cells(*was, n))
      out.modified.push_back(n.id());
  }
  using Key = std::tuple<tarv_core::NodeId, tarv_core::NodeId, tarv_core::EdgeCategoryId>;
  absl::flat_hash_set<Key> old_edges;
  for (const tarv_core::Edge& e : base.all_edges()) old_edges.insert(Key{e.from, e.to, e.category});
  absl::flat_hash_set<Key> listed;
  for (const tarv_core::Edge& e : work.all_edges()) {
    Key k{e.from, e.to, e.category};
    if (!old_edges.contains(k) && listed.insert(k).second) out.added_edges.push_back(k);
  }
  return out;
}

tarv_core::Result<PatternReport> patterns_vs_rev(std::string_view repo_path, std::string_view base,
                                                 const PatternOptions& options) {
  // The shared revision front: both builds, and the delta every revision analysis reads (its moves included,
  // and content compared without positions, so lines that merely shifted change nothing).
  auto front = delta::graph_delta_vs_rev(repo_path, base);
  if (!front) return front.error();
  const delta::GraphDelta& d = front->delta;
  PatternDelta touched;
  touched.added = d.added;
  touched.modified = d.changed;
  touched.moved = d.moved;
  touched.added_edges.reserve(d.edges_added.size());
  for (const delta::EdgeKey& k : d.edges_added) touched.added_edges.emplace_back(k.from, k.to, k.category);
  const build::GenerateResult& now = front->work_build;
  return pattern_conformance_delta(now.graph, now.labels, touched, options);
}

}  // namespace tarv_engine::patterns
