// Node renaming. Every table is rewritten through one old -> new map, so a
// chain or a swap of renames moves each id exactly one step: nothing renamed
// by one pair is picked up again by another.
#include <algorithm>
#include <optional>

#include "graph/src/build.h"
#include "graph/src/build_tasks.h"

namespace tarv_graph::build {

using tarv_code_domain::TextMap;
using tarv_core::Edge;

namespace {

struct EdgeTriple {
  NodeId from, to;
  tarv_core::EdgeCategoryId category;
  friend bool operator==(const EdgeTriple&, const EdgeTriple&) = default;
  template <typename H>
  friend H AbslHashValue(H h, const EdgeTriple& k) {
    return H::combine(std::move(h), k.from, k.to, k.category);
  }
};

// What one renamed id carried in the navigation index, taken out before any
// of it is stored again.
struct NavEntries {
  std::optional<std::string> name, qname;
  std::optional<tarv_core::NodeKindId> kind;
  std::optional<NodeId> parent;
  std::optional<std::vector<NodeId>> children;
  std::optional<TextMap> field_types, local_types;
  std::optional<std::vector<tarv_code_domain::NavFact>> facts;
  std::optional<std::string> return_type, method_sig;
};

template <typename Map>
auto take(Map& m, NodeId id) -> std::optional<typename Map::mapped_type> {
  auto it = m.find(id);
  if (it == m.end()) return std::nullopt;
  auto v = std::move((*it).second);
  m.erase(it);
  return v;
}

}  // namespace

absl::flat_hash_set<NodeId> rename_nodes(RepoGraph& graph, std::vector<CallSite>& calls,
                                         std::vector<UnresolvedRef>& refs,
                                         const std::vector<std::pair<NodeId, NodeId>>& renames) {
  absl::flat_hash_set<NodeId> absorbed;
  absl::flat_hash_map<NodeId, NodeId> map;
  std::vector<std::pair<NodeId, NodeId>> pairs;  // effective pairs, in list order
  for (const auto& [o, n] : renames) {
    if (o == n) continue;
    if (map.try_emplace(o, n).second) pairs.emplace_back(o, n);
  }
  if (map.empty()) return absorbed;
  constexpr size_t kGrain = 16384;
  auto map_id = [&](NodeId id) {
    auto it = map.find(id);
    return it == map.end() ? id : it->second;
  };

  // 1. Nodes.
  {
    // Only the nodes that hold an old or a new id take part: one pass on the
    // pool finds them, each chunk's share in node order, and the two steps
    // below walk those alone, in node order. A large graph renames a handful
    // of its nodes.
    absl::flat_hash_set<NodeId> targets;
    for (const auto& [o, n] : pairs) targets.insert(n);
    const size_t chunks = (graph.nodes.size() + kGrain - 1) / kGrain;
    std::vector<std::vector<size_t>> found(chunks);
    tasks::for_chunks(chunks, 1, [&](size_t first, size_t last) {
      for (size_t c = first; c < last; ++c) {
        const size_t end = std::min(graph.nodes.size(), (c + 1) * kGrain);
        for (size_t i = c * kGrain; i < end; ++i) {
          const NodeId id = graph.nodes[i].id;
          if (targets.contains(id) || map.contains(id)) found[c].push_back(i);
        }
      }
    });
    std::vector<size_t> at;
    for (const auto& chunk : found) at.insert(at.end(), chunk.begin(), chunk.end());
    // Positions of the new ids only.
    absl::flat_hash_map<NodeId, size_t> pos;
    for (size_t i : at) {
      const NodeId id = graph.nodes[i].id;
      if (targets.contains(id) && !map.contains(id)) pos.try_emplace(id, i);
    }
    std::vector<bool> remove(graph.nodes.size(), false);
    for (size_t i : at) {
      auto& node = graph.nodes[i];
      auto m = map.find(node.id);
      if (m == map.end()) continue;
      NodeId n = m->second;
      auto hit = pos.find(n);
      if (hit != pos.end()) {
        auto& into = graph.nodes[hit->second].cells;
        into.insert(into.end(), std::make_move_iterator(node.cells.begin()),
                    std::make_move_iterator(node.cells.end()));
        absorbed.insert(node.id);
        remove[i] = true;
      } else {
        node.id = n;
        pos.emplace(n, i);
      }
    }
    if (!absorbed.empty()) {
      size_t out = 0;
      for (size_t i = 0; i < graph.nodes.size(); ++i) {
        if (remove[i]) continue;
        if (out != i) graph.nodes[out] = std::move(graph.nodes[i]);
        ++out;
      }
      graph.nodes.resize(out);
    }
  }

  // 2. Edges: a re-pointed edge that now equals an edge already there goes.
  // Re-pointing writes each edge and its own flag only: it runs on the pool.
  {
    std::vector<uint8_t> changed(graph.edges.size(), 0);
    tasks::for_chunks(graph.edges.size(), kGrain, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) {
        auto& e = graph.edges[i];
        NodeId f = map_id(e.from), t = map_id(e.to);
        if (f != e.from || t != e.to) {
          changed[i] = 1;
          e.from = f;
          e.to = t;
        }
      }
    });
    const bool any = std::find(changed.begin(), changed.end(), 1) != changed.end();
    if (any) {
      absl::flat_hash_set<EdgeTriple> triples;
      for (size_t i = 0; i < graph.edges.size(); ++i)
        if (changed[i]) triples.insert({graph.edges[i].from, graph.edges[i].to, graph.edges[i].category});
      absl::flat_hash_set<Edge> present;
      for (size_t i = 0; i < graph.edges.size(); ++i) {
        const auto& e = graph.edges[i];
        if (!changed[i] && triples.contains(EdgeTriple{e.from, e.to, e.category})) present.insert(e);
      }
      size_t out = 0;
      for (size_t i = 0; i < graph.edges.size(); ++i) {
        if (changed[i] && !present.insert(graph.edges[i]).second) continue;
        if (out != i) graph.edges[out] = std::move(graph.edges[i]);
        ++out;
      }
      graph.edges.resize(out);
    }
  }

  // 3. Pending work, the caller's and the graph's own, item by item on the pool.
  tasks::for_chunks(calls.size(), 16384, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) calls[i].from = map_id(calls[i].from);
  });
  tasks::for_chunks(graph.unresolved_calls.block_count(), 1, [&](size_t begin, size_t end) {
    for (size_t b = begin; b < end; ++b)
      for (NodeId& from : graph.unresolved_calls.callers(b)) from = map_id(from);
  });
  for (auto* list : {&refs, &graph.unresolved_refs}) {
    tasks::for_chunks(list->size(), 16384, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) {
        auto& r = (*list)[i];
        r.from = map_id(r.from);
        r.from_module = map_id(r.from_module);
      }
    });
  }

  // 4. Accessors.
  {
    absl::flat_hash_set<NodeId> next;
    for (NodeId id : graph.accessors) next.insert(map_id(id));
    graph.accessors = std::move(next);
  }

  // 5. Home modules.
  auto& homes = graph.symbols.home_modules;
  if (!homes.empty()) {
    std::vector<std::optional<NodeId>> moved;
    moved.reserve(pairs.size());
    for (const auto& [o, n] : pairs) moved.push_back(take(homes, o));
    for (size_t i = 0; i < pairs.size(); ++i)
      if (moved[i]) homes.try_emplace(pairs[i].second, *moved[i]);
    for (auto& [id, module] : homes) module = map_id(module);
  }

  // 6. Navigation index: take every old id's entries out, then store them.
  auto& nav = graph.nav;
  std::vector<NavEntries> taken(pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    NodeId o = pairs[i].first;
    auto& t = taken[i];
    t.name = take(nav.node_names, o);
    t.qname = take(nav.node_qnames, o);
    t.kind = take(nav.node_kinds, o);
    t.parent = take(nav.parents, o);
    t.children = take(nav.children, o);
    t.field_types = take(nav.field_types, o);
    t.local_types = take(nav.local_types, o);
    t.facts = take(nav.facts, o);
    t.return_type = take(nav.return_types, o);
    t.method_sig = take(nav.method_sigs, o);
  }
  for (size_t i = 0; i < pairs.size(); ++i) {
    const auto& [o, n] = pairs[i];
    auto& t = taken[i];
    if (!absorbed.contains(o)) {
      if (t.name) nav.node_names.insert_or_assign(n, std::move(*t.name));
      if (t.qname) nav.node_qnames.insert_or_assign(n, std::move(*t.qname));
      if (t.kind) nav.node_kinds.insert_or_assign(n, *t.kind);
      if (t.parent) nav.parents.insert_or_assign(n, *t.parent);
    }
    if (t.children) {
      auto& list = nav.children[n];
      for (NodeId kid : *t.children)
        if (std::find(list.begin(), list.end(), kid) == list.end()) list.push_back(kid);
    }
    if (t.field_types) {
      auto& dst = nav.field_types[n];
      for (const auto& [k, v] : *t.field_types) dst.insert_or_assign(k, v);
    }
    if (t.local_types) {
      auto& dst = nav.local_types[n];
      for (const auto& [k, v] : *t.local_types) dst.insert_or_assign(k, v);
    }
    if (t.facts) {
      auto& dst = nav.facts[n];
      for (auto& f : *t.facts)
        if (std::find(dst.begin(), dst.end(), f) == dst.end()) dst.push_back(std::move(f));
    }
    if (t.return_type) nav.return_types.try_emplace(n, std::move(*t.return_type));
    if (t.method_sig) nav.method_sigs.try_emplace(n, std::move(*t.method_sig));
  }

  // 7. Parent values.
  for (auto& [child, parent] : nav.parents) parent = map_id(parent);

  // 8. Child lists that name an old id: mapped, first occurrence kept. The
  // lists are read on the pool, and only the few that name one rewritten.
  {
    std::vector<std::vector<NodeId>*> lists;
    lists.reserve(nav.children.size());
    for (auto& [parent, list] : nav.children) lists.push_back(&list);
    std::vector<uint8_t> names_old(lists.size(), 0);
    tasks::for_chunks(lists.size(), kGrain, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i)
        names_old[i] = std::any_of(lists[i]->begin(), lists[i]->end(), [&](NodeId id) { return map.contains(id); });
    });
    for (size_t i = 0; i < lists.size(); ++i) {
      if (!names_old[i]) continue;
      auto& list = *lists[i];
      std::vector<NodeId> next;
      absl::flat_hash_set<NodeId> seen;
      for (NodeId id : list) {
        NodeId m = map_id(id);
        if (seen.insert(m).second) next.push_back(m);
      }
      list = std::move(next);
    }
  }
  return absorbed;
}

}  // namespace tarv_graph::build
