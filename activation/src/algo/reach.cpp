#include "activation/src/algo/reach.h"

#include <deque>

#include <absl/container/flat_hash_set.h>

namespace tarv_activation::algo::reach {

namespace {

struct Queued {
  uint32_t node;
  uint64_t depth;
};

// Calls `f(entry, neighbour)` for each edge of `u` in the direction's order.
// Both: the two runs merged by kept-edge number; a self-loop (the same number
// in both runs) is taken once, as the outgoing entry.
template <typename F>
void neighbours(const Adjacency& adj, uint32_t u, Walk walk, F&& f) {
  auto out = adj.out_run(u);
  auto in = adj.in_run(u);
  switch (walk) {
    case Walk::Forward:
      for (const auto& e : out) f(e);
      return;
    case Walk::Backward:
      for (const auto& e : in) f(e);
      return;
    case Walk::Both: {
      size_t i = 0, j = 0;
      while (i < out.size() || j < in.size()) {
        if (j == in.size() || (i < out.size() && out[i].edge <= in[j].edge)) {
          if (j < in.size() && out[i].edge == in[j].edge) ++j;
          f(out[i++]);
        } else {
          f(in[j++]);
        }
      }
      return;
    }
  }
}

}  // namespace

std::vector<Reached> bfs(const Adjacency& adj, std::span<const tarv_core::NodeId> seeds, Walk walk,
                         uint64_t max_depth) {
  std::vector<Reached> out;
  std::vector<uint8_t> visited(adj.node_count(), 0);
  std::deque<Queued> queue;
  for (tarv_core::NodeId s : seeds) {
    auto i = adj.index_of(s);
    if (!i || visited[*i]) continue;
    visited[*i] = 1;
    queue.push_back({*i, 0});
  }
  while (!queue.empty()) {
    const uint32_t u = queue.front().node;
    const uint64_t d = queue.front().depth;
    queue.pop_front();
    if (d >= max_depth) continue;
    neighbours(adj, u, walk, [&](const AdjacencyEntry& e) {
      uint32_t v = e.node;
      if (visited[v]) return;
      visited[v] = 1;
      out.push_back(Reached{adj.ids[v], d + 1, adj.ids[u], e.category});
      queue.push_back({v, d + 1});
    });
  }
  return out;
}

std::vector<tarv_core::NodeId> reachable_by(const Adjacency& adj, tarv_core::NodeId sink,
                                            std::span<const tarv_core::NodeId> sources, uint64_t max_depth) {
  std::vector<tarv_core::NodeId> out;
  if (sources.empty()) return out;
  absl::flat_hash_set<tarv_core::NodeId> distinct(sources.begin(), sources.end());
  size_t want = distinct.size();
  uint32_t n = adj.node_count();
  std::vector<uint8_t> is_source(n, 0), found(n, 0), visited(n, 0);
  for (tarv_core::NodeId s : sources)
    if (auto i = adj.index_of(s)) is_source[*i] = 1;
  std::deque<Queued> queue;
  if (auto t = adj.index_of(sink)) {
    visited[*t] = 1;
    queue.push_back({*t, 0});
  }
  size_t found_count = 0;
  while (!queue.empty() && found_count < want) {
    const uint32_t u = queue.front().node;
    const uint64_t d = queue.front().depth;
    queue.pop_front();
    if (d >= max_depth) continue;
    for (const auto& e : adj.in_run(u)) {
      uint32_t v = e.node;
      if (visited[v]) continue;
      visited[v] = 1;
      if (is_source[v]) {
        found[v] = 1;
        ++found_count;
      }
      queue.push_back({v, d + 1});
    }
  }
  for (tarv_core::NodeId s : sources)
    if (auto i = adj.index_of(s); i && found[*i]) out.push_back(s);
  return out;
}

}  // namespace tarv_activation::algo::reach
