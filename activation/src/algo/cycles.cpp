#include "activation/src/algo/cycles.h"

#include <algorithm>
#include <deque>

#include <absl/container/flat_hash_map.h>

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
  // The search state covers the component's members alone: callers ask one
  // witness per component, and a large graph holds many small components
  // (every self-recursive function is one), so state sized to the whole
  // adjacency would make those calls quadratic. A component that is a good
  // part of the adjacency keeps a flat table, cheaper than hashing it.
  constexpr uint32_t kNone = 4294967295u;
  const bool flat = component.size() * 16 >= adj.node_count();
  // Flat: a member's slot is its adjacency number. Hashed: members are
  // numbered in component order, and `members` maps a slot back.
  std::vector<uint8_t> is_member;
  absl::flat_hash_map<uint32_t, uint32_t> hashed_slot;
  std::vector<uint32_t> members;
  if (flat) {
    is_member.assign(adj.node_count(), 0);
    for (tarv_core::NodeId id : component)
      if (auto i = adj.index_of(id)) is_member[*i] = 1;
  } else {
    hashed_slot.reserve(component.size());
    members.reserve(component.size());
    for (tarv_core::NodeId id : component) {
      auto i = adj.index_of(id);
      if (i && hashed_slot.try_emplace(*i, static_cast<uint32_t>(members.size())).second) members.push_back(*i);
    }
  }
  auto slot_of = [&](uint32_t node) -> uint32_t {
    if (flat) return is_member[node] ? node : kNone;
    auto it = hashed_slot.find(node);
    return it == hashed_slot.end() ? kNone : it->second;
  };
  auto node_of = [&](uint32_t slot) { return flat ? slot : members[slot]; };
  const size_t slots = flat ? adj.node_count() : members.size();
  auto s = adj.index_of(start);
  if (!s) return {};
  const uint32_t first = slot_of(*s);
  if (first == kNone) return {};
  struct Pred {
    uint32_t slot;
    tarv_core::EdgeCategoryId category;
  };
  std::vector<uint8_t> seen(slots, 0);
  std::vector<Pred> pred(slots, Pred{0, 0});
  std::deque<uint32_t> queue;
  seen[first] = 1;
  queue.push_back(first);
  while (!queue.empty()) {
    uint32_t u = queue.front();
    queue.pop_front();
    for (const auto& e : adj.out_run(node_of(u))) {
      const uint32_t t = slot_of(e.node);
      if (t == kNone) continue;
      if (t == first) {
        std::vector<Hop> hops{Hop{adj.ids[node_of(u)], e.category, start}};
        for (uint32_t x = u; x != first; x = pred[x].slot)
          hops.push_back(Hop{adj.ids[node_of(pred[x].slot)], pred[x].category, adj.ids[node_of(x)]});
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
