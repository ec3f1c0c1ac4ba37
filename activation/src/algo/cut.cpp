#include "activation/src/algo/cut.h"

#include <algorithm>
#include <deque>
#include <queue>

#include "activation/src/algo/walk.h"
#include "core/src/diag.h"

namespace tarv_activation::algo::cut {

using community::sat_add;
using community::WeightedGraph;

namespace {

constexpr uint32_t kNoLevel = 4294967295u;

// The flow network: compressed rows of arcs with paired reverse arcs.
struct Network {
  struct Arc {
    uint32_t head;
    uint64_t cap;
    uint32_t rev;
  };
  std::vector<uint32_t> offsets;
  std::vector<Arc> arcs;
  std::vector<uint32_t> level;
  std::vector<uint32_t> ptr;
};

}  // namespace

std::optional<StCut> min_st_cut(const WeightedGraph& g, std::span<const uint32_t> sources,
                                std::span<const uint32_t> sinks) {
  uint32_t n = g.node_count();
  if (sources.empty() || sinks.empty()) return std::nullopt;
  enum Mark : uint8_t { None, Source, Sink };
  std::vector<uint8_t> mark(n, None);
  for (uint32_t s : sources) {
    if (s >= n) return std::nullopt;
    mark[s] = Source;
  }
  for (uint32_t t : sinks) {
    if (t >= n || mark[t] == Source) return std::nullopt;
    mark[t] = Sink;
  }
  const uint32_t S = n, T = n + 1, N = n + 2;
  Network net;
  std::vector<uint32_t> count(size_t{N} + 1, 0);
  for (uint32_t i = 0; i < n; ++i) {
    if (mark[i] == Source) ++count[i + 1], ++count[S + 1];
    if (mark[i] == Sink) ++count[i + 1], ++count[T + 1];
    for (const auto& e : g.run(i))
      if (e.neighbour > i) ++count[i + 1], ++count[e.neighbour + 1];
  }
  for (uint32_t i = 0; i < N; ++i) count[i + 1] += count[i];
  net.offsets = count;
  net.arcs.resize(count[N]);
  std::vector<uint32_t> next(count.begin(), count.end() - 1);
  auto add = [&](uint32_t a, uint32_t b, uint64_t cap_ab, uint64_t cap_ba) {
    uint32_t ia = next[a]++, ib = next[b]++;
    net.arcs[ia] = {b, cap_ab, ib};
    net.arcs[ib] = {a, cap_ba, ia};
  };
  for (uint32_t i = 0; i < n; ++i) {
    if (mark[i] == Source) add(S, i, UINT64_MAX, 0);
    if (mark[i] == Sink) add(i, T, UINT64_MAX, 0);
  }
  for (uint32_t a = 0; a < n; ++a)
    for (const auto& e : g.run(a))
      if (e.neighbour > a) add(a, e.neighbour, e.weight, e.weight);

  uint64_t flow = 0;
  uint32_t rounds = 0;
  net.level.assign(N, kNoLevel);
  net.ptr.assign(N, 0);
  std::deque<uint32_t> queue;
  std::vector<uint32_t> path;  // arc indexes
  for (;;) {
    std::fill(net.level.begin(), net.level.end(), kNoLevel);
    net.level[S] = 0;
    queue.assign(1, S);
    while (!queue.empty()) {
      uint32_t u = queue.front();
      queue.pop_front();
      for (uint32_t a = net.offsets[u]; a < net.offsets[u + 1]; ++a) {
        const auto& arc = net.arcs[a];
        if (arc.cap > 0 && net.level[arc.head] == kNoLevel) {
          net.level[arc.head] = net.level[u] + 1;
          queue.push_back(arc.head);
        }
      }
    }
    if (net.level[T] == kNoLevel) break;
    ++rounds;
    for (uint32_t i = 0; i < N; ++i) net.ptr[i] = net.offsets[i];
    path.clear();
    uint32_t at = S;
    for (;;) {
      uint32_t& p = net.ptr[at];
      while (p < net.offsets[at + 1]) {
        const auto& arc = net.arcs[p];
        if (arc.cap > 0 && net.level[arc.head] != kNoLevel && net.level[arc.head] == net.level[at] + 1) break;
        ++p;
      }
      if (p < net.offsets[at + 1]) {
        path.push_back(p);
        at = net.arcs[p].head;
        if (at != T) continue;
        uint64_t bottleneck = UINT64_MAX;
        for (uint32_t a : path) bottleneck = std::min(bottleneck, net.arcs[a].cap);
        for (uint32_t a : path) {
          net.arcs[a].cap -= bottleneck;
          auto& rev = net.arcs[net.arcs[a].rev];
          rev.cap = sat_add(rev.cap, bottleneck);
        }
        flow = sat_add(flow, bottleneck);
        size_t keep = 0;
        while (keep < path.size() && net.arcs[path[keep]].cap > 0) ++keep;
        path.resize(keep);
        at = path.empty() ? S : net.arcs[path.back()].head;
        continue;
      }
      if (path.empty()) break;
      path.pop_back();
      at = path.empty() ? S : net.arcs[path.back()].head;
      ++net.ptr[at];
    }
  }

  StCut out;
  out.flow = flow;
  out.source_side.resize(n);
  uint64_t side_count = 0;
  for (uint32_t i = 0; i < n; ++i) {
    out.source_side[i] = net.level[i] != kNoLevel;
    side_count += out.source_side[i];
  }
  for (uint32_t a = 0; a < n; ++a)
    for (const auto& e : g.run(a))
      if (e.neighbour > a && out.source_side[a] != out.source_side[e.neighbour]) out.cut_pairs.emplace_back(a, e.neighbour);
  if (algo_debug()) {
    std::vector<uint32_t> distinct_src(sources.begin(), sources.end()), distinct_sink(sinks.begin(), sinks.end());
    std::sort(distinct_src.begin(), distinct_src.end());
    std::sort(distinct_sink.begin(), distinct_sink.end());
    size_t ns = std::unique(distinct_src.begin(), distinct_src.end()) - distinct_src.begin();
    size_t nt = std::unique(distinct_sink.begin(), distinct_sink.end()) - distinct_sink.begin();
    tarv_core::diag::linef(
        "[algo] cut dinic nodes={} pairs={} sources={} sinks={} flow={} rounds={} cut_pairs={} source_side={}", n,
        g.entries.size() / 2, ns, nt, flow, rounds, out.cut_pairs.size(), side_count);
  }
  return out;
}

std::optional<MinCut> stoer_wagner(const WeightedGraph& g) {
  uint32_t n = g.node_count();
  if (n < 2) return std::nullopt;
  using Adj = std::vector<community::WeightedEntry>;
  std::vector<Adj> adj(n);
  std::vector<std::vector<uint32_t>> members(n);
  for (uint32_t i = 0; i < n; ++i) {
    auto run = g.run(i);
    adj[i].assign(run.begin(), run.end());
    members[i] = {i};
  }
  std::vector<uint64_t> key(n, 0);
  std::vector<uint8_t> added(n, 0);
  std::vector<uint32_t> active(n);
  for (uint32_t i = 0; i < n; ++i) active[i] = i;
  struct HeapEntry {
    uint64_t key;
    uint32_t node;
  };
  auto lower = [](const HeapEntry& x, const HeapEntry& y) {
    // priority_queue puts the greatest first: greater key, then smaller node.
    return x.key != y.key ? x.key < y.key : x.node > y.node;
  };
  std::priority_queue<HeapEntry, std::vector<HeapEntry>, decltype(lower)> heap(lower);
  auto find = [](Adj& a, uint32_t c) {
    return std::lower_bound(a.begin(), a.end(), c,
                            [](const community::WeightedEntry& e, uint32_t x) { return e.neighbour < x; });
  };

  MinCut out;
  size_t best = 0;
  while (active.size() > 1) {
    for (uint32_t v : active) key[v] = 0, added[v] = 0;
    heap = decltype(heap)(lower);
    uint32_t s = 0, t = 0, prev = 0;
    uint64_t t_key = 0;
    size_t added_count = 0;
    // Nodes are only added within a phase, so the first one of `active` not
    // yet added never moves back: the scan for it resumes where it stopped.
    size_t first_open = 0;
    for (;;) {
      uint32_t pick = 0;
      bool got = false;
      while (!heap.empty()) {
        HeapEntry top = heap.top();
        heap.pop();
        if (added[top.node] || top.key != key[top.node]) continue;
        pick = top.node;
        got = true;
        break;
      }
      if (!got) {
        while (added[active[first_open]]) ++first_open;
        pick = active[first_open];
      }
      added[pick] = 1;
      ++added_count;
      if (added_count == active.size()) {
        t = pick;
        s = prev;
        t_key = key[pick];
        break;
      }
      prev = pick;
      for (const auto& [c, w] : adj[pick]) {
        if (added[c]) continue;
        key[c] = sat_add(key[c], w);
        heap.push({key[c], c});
      }
    }
    PhaseCut phase{members[t], t_key};
    std::sort(phase.members.begin(), phase.members.end());
    if (out.phases.empty() || t_key < out.phases[best].weight) best = out.phases.size();
    out.phases.push_back(std::move(phase));

    uint32_t kept = std::min(s, t), removed = std::max(s, t);
    for (const auto& [c, w] : adj[removed]) {
      if (c == kept) continue;
      Adj& ac = adj[c];
      auto it = find(ac, removed);
      if (it != ac.end() && it->neighbour == removed) ac.erase(it);
      auto kt = find(ac, kept);
      if (kt != ac.end() && kt->neighbour == kept)
        kt->weight = sat_add(kt->weight, w);
      else
        ac.insert(kt, community::WeightedEntry{kept, w});
    }
    Adj merged;
    const Adj& a = adj[kept];
    const Adj& b = adj[removed];
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
      community::WeightedEntry e;
      if (j == b.size() || (i < a.size() && a[i].neighbour < b[j].neighbour)) {
        e = a[i++];
      } else if (i == a.size() || b[j].neighbour < a[i].neighbour) {
        e = b[j++];
      } else {
        e = {a[i].neighbour, sat_add(a[i].weight, b[j].weight)};
        ++i, ++j;
      }
      if (e.neighbour != kept && e.neighbour != removed) merged.push_back(e);
    }
    adj[kept] = std::move(merged);
    adj[removed].clear();
    members[kept].insert(members[kept].end(), members[removed].begin(), members[removed].end());
    members[removed].clear();
    active.erase(std::find(active.begin(), active.end(), removed));
  }
  out.weight = out.phases[best].weight;
  out.side.assign(n, false);
  for (uint32_t m : out.phases[best].members) out.side[m] = true;
  if (algo_debug())
    tarv_core::diag::linef("[algo] cut stoer_wagner nodes={} pairs={} phases={} min={} phase={} side={}", n,
                           g.entries.size() / 2, out.phases.size(), out.weight, best, out.phases[best].members.size());
  return out;
}

}  // namespace tarv_activation::algo::cut
