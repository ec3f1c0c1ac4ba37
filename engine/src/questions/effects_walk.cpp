#include "engine/src/questions/effects_walk.h"

#include <algorithm>

#include "activation/src/algo/adjacency.h"
#include "activation/src/profile.h"
#include "code-domain/src/edge_category.h"
#include "core/src/pool.h"
#include "graph/src/view.h"

namespace tarv_engine::effects {

namespace ec = tarv_code_domain::edge_category;
namespace algo = tarv_activation::algo;
using tarv_graph::view::GraphView;

namespace {

constexpr uint64_t kProxySalt = 0x5EEDE44EC75F0A1DULL;
constexpr uint64_t kProxyStep = 0x9E3779B97F4A7C15ULL;
// Edges read in one task on the pool.
constexpr size_t kEdgeBlock = size_t{1} << 15;

const tarv_activation::profile::DomainTables& walk_tables() { return tarv_activation::profile::code_tables(); }

}  // namespace

NodeInfoMap node_info(const MergedGraph& graph) {
  const GraphView view(graph);
  NodeInfoMap out;
  size_t kinds = 0;
  for (size_t gi = 0; gi < view.graph_count(); ++gi) kinds += view.kind_count_in(gi);
  out.reserve(kinds);
  for (size_t gi = 0; gi < view.graph_count(); ++gi) {
    const tarv_core::RepoId repo = view.repo_of(gi);
    view.each_kind_in(gi, [&](NodeId id, tarv_core::NodeKindId kind) { out.try_emplace(id, NodeInfo{kind, repo}); });
  }
  return out;
}

bool is_flow_category(EdgeCategoryId c) {
  return c == ec::HTTP_CALLS || c == ec::GRPC_CALLS || c == ec::QUEUE_FLOWS || c == ec::GRAPHQL_CALLS ||
         c == ec::WS_CONNECTS || c == ec::EVENT_FLOWS || c == ec::RPC_CALLS;
}

std::vector<EdgeCategoryId> walk_categories(bool cross_service) {
  std::vector<EdgeCategoryId> out;
  for (EdgeCategoryId c : walk_tables().carry) {
    if (c == ec::DOCUMENTS || c == ec::TESTS || c == ec::SHARES_SCHEMA || c == ec::SHARES_DATA_ENTITY) continue;
    if (!cross_service && is_flow_category(c)) continue;
    out.push_back(c);
  }
  return out;
}

std::vector<std::string> sink_mechanisms() {
  std::vector<std::string> out;
  for (const auto& sink : walk_tables().effect_sinks)
    for (EdgeCategoryId c : sink.categories) {
      std::string name(ec::name(c));
      if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
    }
  return out;
}

NodeId WalkGraph::target(const tarv_core::Edge& edge, const NodeInfoMap& info, absl::flat_hash_set<NodeId>& known,
                         absl::flat_hash_map<NodeId, NodeId>& redirect, std::vector<NodeId>& proxies) {
  auto it = info.find(edge.to);
  if (it == info.end()) return edge.to;
  auto sink = walk_tables().effect_sink(it->second.kind, edge.category);
  if (!sink) return edge.to;
  if (auto r = redirect.find(edge.to); r != redirect.end()) return r->second;
  // Proxy ids only have to differ from every real id and from each other.
  NodeId proxy(edge.to.value ^ kProxySalt);
  while (known.contains(proxy)) proxy = NodeId(proxy.value + kProxyStep);
  known.insert(proxy);
  redirect.emplace(edge.to, proxy);
  sinks_.emplace(proxy, SinkRecord{edge.to, sink->second, sink->first->name});
  proxies.push_back(proxy);
  return proxy;
}

WalkGraph WalkGraph::build(const MergedGraph& graph, const NodeInfoMap& info,
                           const std::vector<EdgeCategoryId>& categories, bool cross_service) {
  const GraphView source(graph);
  WalkGraph view;
  view.nodes_.reserve(source.node_count());
  for (const tarv_graph::view::NodeRef n : source.nodes()) view.nodes_.push_back(n.id());
  absl::flat_hash_set<NodeId> listed(view.nodes_.begin(), view.nodes_.end());
  auto set = algo::CategorySet::of(categories);
  // The edges are read in blocks on the pool: the ends no node record holds
  // (a proxy's id differs from every end as well), and each walk edge that
  // is kept or points to a sink. A proxy is made for every sink edge, kept
  // or not, in edge order, so the proxies are made after, in one pass.
  struct Kept {
    uint32_t at;  // in its block
    bool sink;
    bool from_listed;
  };
  struct Read {
    std::vector<NodeId> unlisted;
    std::vector<Kept> kept;
  };
  const std::vector<std::span<const tarv_core::Edge>> blocks = source.edge_blocks(kEdgeBlock);
  const std::vector<Read> read = tarv_core::pool::par_map_ordered(blocks, [&](std::span<const tarv_core::Edge> b) {
    Read out;
    for (size_t i = 0; i < b.size(); ++i) {
      const tarv_core::Edge& e = b[i];
      const bool from_listed = listed.contains(e.from);
      const bool to_listed = listed.contains(e.to);
      if (!from_listed) out.unlisted.push_back(e.from);
      if (!to_listed) out.unlisted.push_back(e.to);
      if (!set.contains(e.category)) continue;
      const auto it = info.find(e.to);
      const bool sink = it != info.end() && walk_tables().effect_sink(it->second.kind, e.category);
      // A walk edge with an end outside the node list is never walked.
      if (sink || (from_listed && to_listed)) out.kept.push_back({static_cast<uint32_t>(i), sink, from_listed});
    }
    return out;
  });
  absl::flat_hash_set<NodeId> known = listed;
  for (const Read& r : read) known.insert(r.unlisted.begin(), r.unlisted.end());
  absl::flat_hash_map<NodeId, NodeId> redirect;
  std::vector<NodeId> proxies;
  for (size_t k = 0; k < blocks.size(); ++k)
    for (const Kept& w : read[k].kept) {
      const tarv_core::Edge& e = blocks[k][w.at];
      const NodeId to = w.sink ? view.target(e, info, known, redirect, proxies) : e.to;
      if (w.from_listed) view.edges_.push_back(tarv_core::Edge{e.from, to, e.category, e.confidence, {}});
    }

  if (cross_service) {
    auto add = [&](NodeId from, NodeId to, const tarv_core::Edge& e) {
      bool from_ok = listed.contains(from) || view.sinks_.contains(from);
      bool to_ok = listed.contains(to) || view.sinks_.contains(to);
      if (from_ok && to_ok) view.edges_.push_back(tarv_core::Edge{from, to, e.category, e.confidence, {}});
    };
    std::vector<const tarv_core::Edge*> flows;
    for (const auto& e : source.edges())
      if (is_flow_category(e.category)) flows.push_back(&e);
    size_t wave_start = 0;
    while (wave_start < proxies.size()) {
      size_t wave_end = proxies.size();
      absl::flat_hash_set<NodeId> real;
      for (size_t i = wave_start; i < wave_end; ++i) real.insert(view.sinks_.at(proxies[i]).node);
      for (const tarv_core::Edge* f : flows)
        if (real.contains(f->from)) add(redirect.at(f->from), view.target(*f, info, known, redirect, proxies), *f);
      wave_start = wave_end;
    }
  }
  view.nodes_.insert(view.nodes_.end(), proxies.begin(), proxies.end());
  return view;
}

std::shared_ptr<const WalkIndex> walk_index(const MergedGraph& graph, bool cross_service) {
  const GraphView source(graph);
  return source.derived().get<WalkIndex>(
      cross_service ? "questions.effects.walk:cross" : "questions.effects.walk", source.shape(), [&] {
        WalkIndex index;
        index.info = node_info(graph);
        auto categories = walk_categories(cross_service);
        index.view = WalkGraph::build(graph, index.info, categories, cross_service);
        // The walk edges in blocks, read on the pool as one pass reads them.
        index.adjacency = algo::Adjacency::build_from_blocks(
            index.view.node_ids(), tarv_graph::view::edge_blocks_of(index.view.edges(), kEdgeBlock),
            algo::CategorySet::of(categories), algo::kIndexLimit);
        return index;
      });
}

Walked walk(const WalkGraph& view, const algo::Adjacency& adjacency, const std::vector<NodeId>& seeds, uint64_t depth) {
  Walked out;
  out.reached = algo::reach::bfs(adjacency, seeds, algo::Walk::Forward, depth);
  absl::flat_hash_map<NodeId, std::pair<NodeId, EdgeCategoryId>> parent;
  for (const auto& r : out.reached) parent.try_emplace(r.node, r.parent, r.category);
  absl::flat_hash_set<NodeId> seed_set(seeds.begin(), seeds.end());
  out.expanded = seed_set;
  const auto& sinks = view.sinks();
  auto real = [&](NodeId x) {
    auto it = sinks.find(x);
    return it == sinks.end() ? x : it->second.node;
  };
  for (const auto& r : out.reached) {
    auto sink = sinks.find(r.node);
    if (sink == sinks.end()) {
      if (r.depth < depth) out.expanded.insert(r.node);
      continue;
    }
    Hit hit;
    NodeId cur = r.node;
    while (!seed_set.contains(cur)) {
      auto p = parent.find(cur);
      if (p == parent.end()) break;
      hit.path.emplace_back(real(p->second.first), real(cur), p->second.second);
      cur = p->second.first;
    }
    std::reverse(hit.path.begin(), hit.path.end());
    hit.seed = cur;
    hit.depth = r.depth;
    hit.class_index = sink->second.class_index;
    hit.class_name = sink->second.class_name;
    hit.node = sink->second.node;
    out.hits.push_back(std::move(hit));
  }
  return out;
}

}  // namespace tarv_engine::effects
