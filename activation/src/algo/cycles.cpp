#include "activation/src/algo/cycles.h"

#include <algorithm>
#include <deque>

namespace tarv_activation::algo::cycles {

std::vector<Component> strongly_connected(const Adjacency& adj) {
  constexpr uint32_t kUnvisited = 4294967295u;
  uint32_t n = adj.node_count();
  std::vector<uint32_t> disc(n, kUnvisited), low(n, 0);
  std::vector<uint8_t> on_stack(n, 0);
  std::vector<uint32_t> stack;
  struct Frame {
    uint32_t node;
    uint32_t pos;
  };
  std::vector<Frame> calls;
  std::vector<Component> result;
  uint32_t counter = 0;

  auto enter = [&](uint32_t v) {
    disc[v] = low[v] = counter++;
    stack.push_back(v);
    on_stack[v] = 1;
    calls.push_back({v, 0});
  };

  for (uint32_t r = 0; r < n; ++r) {
    if (disc[r] != kUnvisited) continue;
    enter(r);
    while (!calls.empty()) {
      Frame& top = calls.back();
      uint32_t v = top.node;
      auto run = adj.out_run(v);
      if (top.pos < run.size()) {
        uint32_t w = run[top.pos++].node;
        if (disc[w] == kUnvisited) {
          enter(w);  // may reallocate `calls`; `top` is not used after this
        } else if (on_stack[w]) {
          low[v] = std::min(low[v], disc[w]);
        }
        continue;
      }
      calls.pop_back();
      if (!calls.empty()) {
        uint32_t u = calls.back().node;
        low[u] = std::min(low[u], low[v]);
      }
      if (low[v] != disc[v]) continue;
      Component group;
      uint32_t w;
      do {
        w = stack.back();
        stack.pop_back();
        on_stack[w] = 0;
        group.push_back(adj.ids[w]);
      } while (w != v);
      if (group.size() == 1) {
        bool self_loop = false;
        for (const auto& e : adj.out_run(v)) self_loop |= (e.node == v);
        if (!self_loop) continue;
      }
      std::sort(group.begin(), group.end());
      result.push_back(std::move(group));
    }
  }
  std::sort(result.begin(), result.end(), [](const Component& a, const Component& b) { return a[0] < b[0]; });
  return result;
}

std::vector<Hop> witness_cycle(const Adjacency& adj, std::span<const tarv_core::NodeId> component,
                               tarv_core::NodeId start) {
  uint32_t n = adj.node_count();
  std::vector<uint8_t> member(n, 0), seen(n, 0);
  for (tarv_core::NodeId id : component)
    if (auto i = adj.index_of(id)) member[*i] = 1;
  auto s = adj.index_of(start);
  if (!s || !member[*s]) return {};
  struct Pred {
    uint32_t node;
    uint32_t category;
  };
  std::vector<Pred> pred(n, Pred{0, 0});
  std::deque<uint32_t> queue;
  seen[*s] = 1;
  queue.push_back(*s);
  while (!queue.empty()) {
    uint32_t u = queue.front();
    queue.pop_front();
    for (const auto& e : adj.out_run(u)) {
      uint32_t t = e.node;
      if (!member[t]) continue;
      if (t == *s) {
        std::vector<Hop> hops{Hop{adj.ids[u], e.category, start}};
        for (uint32_t x = u; x != *s; x = pred[x].node)
          hops.push_back(Hop{adj.ids[pred[x].node], pred[x].category, adj.ids[x]});
        std::reverse(hops.begin(), hops.end());
        return hops;
      }
      if (seen[t]) continue;
      seen[t] = 1;
      pred[t] = Pred{u, e.category};
      queue.push_back(t);
    }
  }
  return {};
}

}  // namespace tarv_activation::algo::cycles
