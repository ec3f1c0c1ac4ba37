#include "activation/src/algo/timeline.h"

#include <algorithm>

#include "activation/src/algo/walk.h"
#include "core/src/diag.h"

namespace tarv_activation::algo::timeline {

using delta::EdgeKey;
using tarv_core::NodeId;

TimelineBuilder::TimelineBuilder(const delta::DeltaSide& first) {
  delta::GraphDelta d = delta::graph_delta(delta::DeltaSide{}, first, delta::DeltaOptions{});
  for (const EdgeKey& k : d.edges_added) open_edges_.emplace(k, 0);
  for (NodeId id : d.added) open_nodes_.emplace(id, OpenNode{0, {}});
}

void TimelineBuilder::push(const delta::DeltaSide& previous, const delta::DeltaSide& next,
                           std::span<const delta::Move> moves) {
  if (last_ != UINT32_MAX) ++last_;
  uint32_t r = last_;
  delta::GraphDelta d = delta::graph_delta(previous, next, delta::DeltaOptions{{}, moves});
  moves_applied_ += d.moved.size();
  moves_ignored_ += d.ignored_moves;
  for (const EdgeKey& k : d.edges_removed) {
    auto it = open_edges_.find(k);
    if (it == open_edges_.end()) continue;
    closed_edges_.push_back(EdgeSpan{k, it->second, r});
    open_edges_.erase(it);
  }
  for (NodeId id : d.removed) {
    auto it = open_nodes_.find(id);
    if (it == open_nodes_.end()) continue;
    closed_nodes_.push_back(NodeSpan{id, it->second.since, r, std::move(it->second.ids)});
    open_nodes_.erase(it);
  }
  if (!d.moved.empty()) {
    std::map<NodeId, NodeId> m(d.moved.begin(), d.moved.end());
    auto map_id = [&](NodeId id) {
      auto it = m.find(id);
      return it == m.end() ? id : it->second;
    };
    std::map<EdgeKey, uint32_t> edges;
    for (const auto& [k, since] : open_edges_)
      edges[EdgeKey{map_id(k.from), map_id(k.to), k.category}] = since;  // a later key overwrites
    open_edges_ = std::move(edges);
    std::map<NodeId, OpenNode> nodes;
    for (auto& [id, open] : open_nodes_) {
      auto it = m.find(id);
      if (it != m.end()) {
        open.ids.emplace_back(r, id);
        nodes[it->second] = std::move(open);
      } else if (!nodes.contains(id)) {
        nodes.emplace(id, std::move(open));
      }
    }
    open_nodes_ = std::move(nodes);
  }
  for (const EdgeKey& k : d.edges_added) open_edges_.try_emplace(k, r);
  for (NodeId id : d.added) open_nodes_.try_emplace(id, OpenNode{r, {}});
}

namespace {

// Closed spans first, by their end; open spans last.
bool until_less(const std::optional<uint32_t>& a, const std::optional<uint32_t>& b) {
  if (a.has_value() != b.has_value()) return a.has_value();
  return a.has_value() && *a < *b;
}

}  // namespace

Timeline TimelineBuilder::finish() && {
  Timeline t;
  size_t closed_e = closed_edges_.size(), closed_n = closed_nodes_.size();
  for (const auto& [k, since] : open_edges_) closed_edges_.push_back(EdgeSpan{k, since, std::nullopt});
  for (auto& [id, open] : open_nodes_)
    closed_nodes_.push_back(NodeSpan{id, open.since, std::nullopt, std::move(open.ids)});
  std::sort(closed_edges_.begin(), closed_edges_.end(), [](const EdgeSpan& a, const EdgeSpan& b) {
    if (a.since != b.since) return a.since < b.since;
    if (a.key != b.key) return a.key < b.key;
    return until_less(a.until, b.until);
  });
  std::sort(closed_nodes_.begin(), closed_nodes_.end(), [](const NodeSpan& a, const NodeSpan& b) {
    if (a.since != b.since) return a.since < b.since;
    if (a.node != b.node) return a.node < b.node;
    return until_less(a.until, b.until);
  });
  t.edge_spans = std::move(closed_edges_);
  t.node_spans = std::move(closed_nodes_);
  t.revs = last_ == UINT32_MAX ? UINT32_MAX : last_ + 1;
  t.moves_applied = moves_applied_;
  t.moves_ignored = moves_ignored_;
  if (algo_debug())
    tarv_core::diag::linef(
        "[algo] timeline revs={} edge_spans={} (closed {}) node_spans={} (closed {}) moves_applied={} moves_ignored={}",
        t.revs, t.edge_spans.size(), closed_e, t.node_spans.size(), closed_n, t.moves_applied, t.moves_ignored);
  return t;
}

}  // namespace tarv_activation::algo::timeline
