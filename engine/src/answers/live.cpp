#include "engine/src/answers/live.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include "activation/src/profile.h"
#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/pool.h"
#include "engine/src/answers/warm.h"
#include "graph/src/roles.h"

namespace tarv_engine::answers {

namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
using tarv_core::Edge;
using tarv_core::NodeId;

struct LiveResult {
  LiveSet set;
  std::string line;
};

struct PairHash {
  size_t operator()(const std::pair<NodeId, NodeId>& p) const {
    return std::hash<uint64_t>()(p.first.value * 0x9E3779B97F4A7C15ull ^ p.second.value);
  }
};

// What one node contributes to the live set's inputs: the type owning it
// when it is a method of one, and how it is an entry point, if it is.
struct NodeFacts {
  NodeId id;
  std::optional<NodeId> owner;
  enum Entry : uint8_t { None, ByKind, ByRole, Declared } entry = None;
};

NodeFacts facts_of(const tarv_activation::profile::DomainTables& tables, const tarv_graph::types::RepoGraph& g,
                   const tarv_core::Node& node) {
  NodeFacts f{node.id, std::nullopt, NodeFacts::None};
  std::optional<tarv_core::NodeKindId> kind;
  if (auto k = g.nav.node_kinds.find(node.id); k != g.nav.node_kinds.end()) kind = k->second;
  if (kind == nk::METHOD) {
    if (auto p = g.nav.parents.find(node.id); p != g.nav.parents.end()) {
      auto ok = g.nav.node_kinds.find(p->second);
      if (ok != g.nav.node_kinds.end() &&
          (ok->second == nk::CLASS || ok->second == nk::INTERFACE || ok->second == nk::STRUCT))
        f.owner = p->second;
    }
  }
  std::string_view name;
  if (auto n = g.nav.node_names.find(node.id); n != g.nav.node_names.end()) name = n->second;
  if (tables.entry.is_entry(kind, name, {})) {
    f.entry = NodeFacts::ByKind;
  } else {
    auto roles = tarv_graph::roles::roles_in(kind.has_value(), kind.value_or(tarv_core::NodeKindId{0}), node.cells);
    if (tables.entry.is_entry(kind, name, roles)) {
      f.entry = NodeFacts::ByRole;
    } else {
      for (const auto& c : node.cells)
        if (c.cell_type == tarv_code_domain::cell_type::ENTRYPOINT) {
          f.entry = NodeFacts::Declared;
          break;
        }
    }
  }
  return f;
}

// Every node's facts in graph order; nodes are read in blocks on the pool.
std::vector<NodeFacts> node_facts(const tarv_graph::merged::MergedGraph& graph,
                                  const tarv_activation::profile::DomainTables& tables) {
  constexpr size_t kBlock = 4096;
  std::vector<std::pair<uint32_t, size_t>> blocks;  // (repository graph, first node)
  for (uint32_t gi = 0; gi < graph.repos.size(); ++gi)
    for (size_t at = 0; at < graph.repos[gi].nodes.size(); at += kBlock) blocks.emplace_back(gi, at);
  auto parts = tarv_core::pool::par_map_ordered(blocks, [&](const std::pair<uint32_t, size_t>& b) {
    const auto& g = graph.repos[b.first];
    std::vector<NodeFacts> out;
    const size_t end = std::min(b.second + kBlock, g.nodes.size());
    out.reserve(end - b.second);
    for (size_t i = b.second; i < end; ++i) out.push_back(facts_of(tables, g, g.nodes[i]));
    return out;
  });
  std::vector<NodeFacts> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// What the walk reads of the graph's edges: those of the carry categories
// (copied without their cells) and the IMPLEMENTS edges, each in edge order.
struct EdgeFacts {
  std::vector<Edge> carried;
  std::vector<Edge> implements;
};

// The edge facts, read in blocks on the pool and joined in edge order.
EdgeFacts edge_facts(const tarv_graph::merged::MergedGraph& graph, const tarv_activation::algo::CategorySet& carry) {
  constexpr size_t kBlock = 16384;
  std::vector<std::pair<const std::vector<Edge>*, size_t>> blocks;  // (edge list, first edge)
  auto add_list = [&](const std::vector<Edge>& list) {
    for (size_t at = 0; at < list.size(); at += kBlock) blocks.emplace_back(&list, at);
  };
  for (const auto& g : graph.repos) add_list(g.edges);
  add_list(graph.cross_edges);
  auto parts = tarv_core::pool::par_map_ordered(blocks, [&](const std::pair<const std::vector<Edge>*, size_t>& b) {
    EdgeFacts part;
    const auto& list = *b.first;
    for (size_t i = b.second; i < std::min(b.second + kBlock, list.size()); ++i) {
      const Edge& e = list[i];
      if (carry.contains(e.category)) part.carried.push_back(Edge{e.from, e.to, e.category, e.confidence, {}});
      if (e.category == ec::IMPLEMENTS) part.implements.push_back(Edge{e.from, e.to, e.category, e.confidence, {}});
    }
    return part;
  });
  EdgeFacts out;
  size_t carried = 0, implements = 0;
  for (const auto& p : parts) {
    carried += p.carried.size();
    implements += p.implements.size();
  }
  out.carried.reserve(carried);
  out.implements.reserve(implements);
  for (auto& p : parts) {
    out.carried.insert(out.carried.end(), p.carried.begin(), p.carried.end());
    out.implements.insert(out.implements.end(), p.implements.begin(), p.implements.end());
  }
  return out;
}

// The walk's edges as (source, target) arcs ordered by source, each
// source's arcs in edge order: the synthetic edges first, then the carried
// ones. Sorted on the pool.
struct Arc {
  NodeId from;
  uint32_t seq;
  NodeId to;
};
using Arcs = std::vector<Arc>;

Arcs sorted_arcs(const std::vector<Edge>& extra, const std::vector<Edge>& carried) {
  Arcs arcs(extra.size() + carried.size());
  for (size_t i = 0; i < extra.size(); ++i) arcs[i] = Arc{extra[i].from, static_cast<uint32_t>(i), extra[i].to};
  for (size_t i = 0; i < carried.size(); ++i) {
    const size_t at = extra.size() + i;
    arcs[at] = Arc{carried[i].from, static_cast<uint32_t>(at), carried[i].to};
  }
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_sort(arcs.begin(), arcs.end(), [](const Arc& a, const Arc& b) {
      return a.from != b.from ? a.from < b.from : a.seq < b.seq;
    });
  });
  return arcs;
}

// Breadth first from `seeds` (already in `seen`) along `arcs`: each node met
// for the first time is added to `seen` and passed to `met(node, parent)`,
// in the order a breadth-first walk over the edges in edge order meets them.
template <typename Met>
void walk_forward(const Arcs& arcs, const std::vector<NodeId>& seeds, LiveSet& seen, Met&& met) {
  std::vector<NodeId> queue(seeds.begin(), seeds.end());
  for (size_t head = 0; head < queue.size(); ++head) {
    const NodeId u = queue[head];
    auto it = std::lower_bound(arcs.begin(), arcs.end(), u, [](const Arc& a, NodeId id) { return a.from < id; });
    for (; it != arcs.end() && it->from == u; ++it) {
      if (!seen.insert(it->to).second) continue;
      met(it->to, u);
      queue.push_back(it->to);
    }
  }
}

LiveResult compute(const tarv_graph::merged::MergedGraph& graph) {
  const auto& tables = tarv_activation::profile::code_tables();
  std::vector<tarv_core::EdgeCategoryId> carry(tarv_activation::profile::kCarryCategories.begin(),
                                               tarv_activation::profile::kCarryCategories.end());
  const auto carry_set = tarv_activation::algo::CategorySet::of(carry);
  // The nodes' facts and the edges' are independent: read side by side.
  std::vector<NodeFacts> facts;
  EdgeFacts edges;
  const std::vector<int> halves = {0, 1};
  tarv_core::pool::par_map_ordered(halves, [&](int half) {
    if (half == 0) facts = node_facts(graph, tables);
    else edges = edge_facts(graph, carry_set);
    return 0;
  });
  LiveResult out;
  std::vector<NodeId> seeds;
  absl::flat_hash_map<NodeId, NodeId> owner_of;
  std::vector<NodeId> methods;
  uint64_t by_kind = 0, by_role = 0, declared = 0, owners = 0, implementers = 0, total = 0;
  for (const auto& g : graph.repos) total += g.nodes.size();
  // Applied in graph order, as one scan would: a later record of an id
  // takes its owner, and the seeds keep their order.
  for (const NodeFacts& f : facts) {
    if (f.owner) {
      auto [it, fresh] = owner_of.insert_or_assign(f.id, *f.owner);
      if (fresh) methods.push_back(f.id);
    }
    uint64_t* counter = f.entry == NodeFacts::ByKind   ? &by_kind
                        : f.entry == NodeFacts::ByRole ? &by_role
                        : f.entry == NodeFacts::Declared ? &declared
                                                         : nullptr;
    if (counter && out.set.insert(f.id).second) {
      ++*counter;
      seeds.push_back(f.id);
    }
  }
  std::vector<Edge> extra;
  extra.reserve(methods.size() + edges.implements.size());
  for (NodeId m : methods) extra.push_back(Edge{m, owner_of.at(m), ec::DEFINES, tarv_core::Confidence::Strong, {}});
  absl::flat_hash_set<std::pair<NodeId, NodeId>, PairHash> implements;
  implements.reserve(edges.implements.size());
  for (const auto& e : edges.implements) {
    implements.emplace(e.to, e.from);
    extra.push_back(Edge{e.to, e.from, ec::IMPLEMENTS, tarv_core::Confidence::Strong, {}});
  }
  const Arcs arcs = sorted_arcs(extra, edges.carried);
  walk_forward(arcs, seeds, out.set, [&](NodeId node, NodeId parent) {
    auto o = owner_of.find(parent);
    if (o != owner_of.end() && o->second == node) ++owners;
    else if (implements.contains({parent, node})) ++implementers;
  });
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "[live] profile=%.*s entrypoints=%llu (kind=%llu role=%llu declared=%llu) owners=%llu "
                "implementers=%llu reached=%zu/%llu\n",
                static_cast<int>(tables.name.size()), tables.name.data(),
                static_cast<unsigned long long>(by_kind + by_role + declared),
                static_cast<unsigned long long>(by_kind), static_cast<unsigned long long>(by_role),
                static_cast<unsigned long long>(declared), static_cast<unsigned long long>(owners),
                static_cast<unsigned long long>(implementers), out.set.size(),
                static_cast<unsigned long long>(total));
  out.line = buf;
  return out;
}

std::shared_ptr<const LiveResult> live_result(const tarv_graph::merged::MergedGraph& graph) {
  return graph.derived().get<LiveResult>("answers.live", graph.shape(), [&] { return compute(graph); });
}

}  // namespace

void build_live_set(const tarv_graph::merged::MergedGraph& graph) { (void)live_result(graph); }

std::shared_ptr<const LiveSet> entrypoint_reachable_shared(const tarv_graph::merged::MergedGraph& graph) {
  auto result = live_result(graph);
  std::fputs(result->line.c_str(), stderr);
  return std::shared_ptr<const LiveSet>(result, &result->set);
}

LiveSet entrypoint_reachable(const tarv_graph::merged::MergedGraph& graph) {
  return *entrypoint_reachable_shared(graph);
}

uint64_t entry_kind_count() { return tarv_activation::profile::code_tables().entry.kinds.size(); }

void log_live_annotation(std::string_view surface, size_t rows, size_t live) {
  std::fprintf(stderr, "[live] annotate surface=%.*s rows=%zu live=%zu entry_kinds=%llu\n",
               static_cast<int>(surface.size()), surface.data(), rows, live,
               static_cast<unsigned long long>(entry_kind_count()));
}

}  // namespace tarv_engine::answers
