#include "graph/src/resolvers/nodes_by_kind.h"

#include <algorithm>
#include <optional>
#include <string>

#include "core/src/pool.h"

namespace tarv_graph::resolvers {

namespace {

// Nodes per task when the kinds are read on the pool.
constexpr size_t kGrain = 16384;
// How many nodes ahead the scan asks for the kind table's slot: the lookups
// land all over the table and miss the cache.
constexpr size_t kAhead = 8;

struct Slice {
  size_t repo = 0;
  size_t begin = 0;
  size_t end = 0;
};

}  // namespace

NodesByKind NodesByKind::of(const view::GraphsView& view) {
  std::vector<Slice> slices;
  for (size_t r = 0; r < view.graph_count(); ++r) {
    if (view.kind_count_in(r) == 0) continue;
    const size_t n = view.nodes_of(r).size();
    for (size_t at = 0; at < n; at += kGrain) slices.push_back(Slice{r, at, std::min(n, at + kGrain)});
  }
  // Each slice's positions by kind, in node order; joined in slice order, so
  // every list stays ascending.
  using Lists = absl::flat_hash_map<tarv_core::NodeKindId, std::vector<uint32_t>>;
  auto found = tarv_core::pool::par_map_ordered(slices, [&](const Slice& s) {
    Lists out;
    // Nodes of one kind mostly come together: the last list is kept at hand.
    std::optional<tarv_core::NodeKindId> last_kind;
    std::vector<uint32_t>* last = nullptr;
    for (size_t i = s.begin; i < s.end; ++i) {
      if (i + kAhead < s.end) view.prefetch_kind_in(s.repo, view.node_at(s.repo, i + kAhead).id());
      const std::optional<tarv_core::NodeKindId> k = view.kind_in(s.repo, view.node_at(s.repo, i).id());
      if (!k) continue;
      if (!last || *last_kind != *k) {
        last_kind = *k;
        last = &out[*k];
      }
      last->push_back(static_cast<uint32_t>(i));
    }
    return out;
  });
  NodesByKind index;
  index.repos_.resize(view.graph_count());
  for (size_t i = 0; i < slices.size(); ++i)
    for (auto& [kind, list] : found[i]) {
      std::vector<uint32_t>& into = index.repos_[slices[i].repo][kind];
      if (into.empty()) into = std::move(list);
      else into.insert(into.end(), list.begin(), list.end());
    }
  return index;
}

std::span<const uint32_t> NodesByKind::positions(size_t repo, tarv_core::NodeKindId kind) const {
  if (repo >= repos_.size()) return {};
  auto it = repos_[repo].find(kind);
  if (it == repos_[repo].end()) return {};
  return it->second;
}

const NodesByKind& given_or_own(const view::GraphsView& view, const NodesByKind* given,
                                std::optional<NodesByKind>& own) {
  return given != nullptr ? *given : own.emplace(NodesByKind::of(view));
}

std::shared_ptr<const NodesByKind> nodes_by_kind(const merged::MergedGraph& graph) {
  return graph.derived().get_over_nodes<NodesByKind>("resolvers:nodes-by-kind", graph.nodes_shape(),
                                                     [&] { return NodesByKind::of(view::GraphView(graph)); });
}

}  // namespace tarv_graph::resolvers
