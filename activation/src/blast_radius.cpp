// The blast radius and ranking entry points: the bounded walk that finds a
// change's hits, the choice between the seeded run, the neighbourhood plan
// and the whole-graph plan, and building the indexes they read ahead of time.
#include "activation/src/blast_radius.h"

#include <limits>
#include <string_view>
#include <utility>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "activation/src/algo/reach.h"
#include "activation/src/blast_rank.h"
#include "activation/src/traversal.h"
#include "core/src/diag.h"
#include "core/src/pool.h"

namespace tarv_activation::blast {

using tarv_graph::blast::reach_debug;
using merged::MergedGraph;
using tarv_core::Edge;
using tarv_core::NodeId;
using detail::feeding_lists;
using detail::Neighbourhood;
using detail::out_weights;
using detail::rank_support;
using detail::spread;
using detail::Weights;

namespace {

// A filter on the whole graph, asked on behalf of the neighbourhood.
class Forward : public plan::FilterPredicate<Neighbourhood> {
 public:
  explicit Forward(const Filter* f) : f_(f) {}
  std::string_view name() const override { return f_->name(); }
  bool keep(const Neighbourhood& view, NodeId node, double score) const override {
    return f_->keep(*view.graph, node, score);
  }

 private:
  const Filter* f_;
};

}  // namespace

void build_indexes(const MergedGraph& graph, const tarv_activation::profile::DomainTables& tables) {
  // The walk's adjacency and the ranking's are independent; the ranking's
  // tables read its adjacency and are independent of one another.
  const std::vector<int> halves = {0, 1};
  tarv_core::pool::par_map_ordered(halves, [&](int half) {
    if (half == 0) traversal::build_adjacency(graph, algo::CategorySet::of({tables.carry.begin(), tables.carry.end()}));
    else traversal::build_adjacency(graph, algo::CategorySet::all());
    return 0;
  });
  auto support = rank_support(graph);
  size_t listed = 0;
  for (const auto& r : graph.repos) listed += r.nodes.size();
  if (!support->unique_nodes || listed > support->all->ids.size()) return;
  // Out-weights for each walk, and the feeding lists both ways: blast radius
  // and pack walk both ways by default.
  const std::vector<int> parts = {0, 1, 2, 3};
  tarv_core::pool::par_map_ordered(parts, [&](int part) {
    tarv_activation::ActivationConfig config = tables.activation_config(std::nullopt);
    Weights w(config);
    constexpr algo::Walk kWalks[] = {algo::Walk::Forward, algo::Walk::Backward, algo::Walk::Both};
    if (part < 3) {
      config.direction = kWalks[part];
      (void)out_weights(graph, *support, config, w, listed);
    } else {
      config.direction = algo::Walk::Both;
      (void)feeding_lists(graph, *support, config, w, listed);
    }
    return 0;
  });
}

void build_rank_indexes(const MergedGraph& graph, const tarv_activation::ActivationConfig& config) {
  // Where the neighbourhood run does not apply, the ranking runs over the
  // whole graph, with the adjacency the plan keeps.
  auto whole_graph = [&] {
    plan::ActivationPlan<MergedGraph> p;
    p.config = config;
    p.keep_adjacency(graph);
  };
  if (config.degree_specificity != tarv_activation::DegreeSpecificity::Off) return whole_graph();
  auto support = rank_support(graph);
  size_t listed = 0;
  for (const auto& r : graph.repos) listed += r.nodes.size();
  if (!support->unique_nodes || listed > support->all->ids.size()) return whole_graph();
  const std::vector<int> parts = {0, 1};
  tarv_core::pool::par_map_ordered(parts, [&](int part) {
    Weights w(config);
    if (part == 0) (void)out_weights(graph, *support, config, w, listed);
    else (void)feeding_lists(graph, *support, config, w, listed);
    return 0;
  });
}

std::optional<plan::Ranked> seeded_scores(const MergedGraph& graph, const tarv_activation::ActivationConfig& config,
                                          std::span<const NodeId> seeds) {
  return spread(graph, config, seeds, {}, true);
}

namespace detail {

plan::Ranked rank(const MergedGraph& graph, const tarv_activation::ActivationConfig& config,
                  std::span<const Filter* const> filters, std::span<const NodeId> seeds,
                  std::span<const NodeId> candidates, bool whole_graph) {
  if (!whole_graph)
    if (auto ranked = spread(graph, config, seeds, candidates)) {
      plan::Marker marker = plan::Marker::of("rank");
      marker.universe = ranked->size();
      std::vector<std::pair<std::string_view, uint64_t>> dropped;
      for (const Filter* f : filters) {
        size_t before = ranked->size();
        std::erase_if(*ranked, [&](const auto& entry) { return !f->keep(graph, entry.first, entry.second); });
        dropped.emplace_back(f->name(), before - ranked->size());
        marker.filters.push_back(f->name());
      }
      plan::sort_ranked(*ranked);
      if (ranked->size() > config.top_k) ranked->resize(config.top_k);
      marker.kept = ranked->size();
      marker.dropped = dropped;
      plan::debug_line(marker);
      return std::move(*ranked);
    }
  std::optional<Neighbourhood> local = whole_graph ? std::nullopt : neighbourhood(graph, config, seeds);
  if (!local) {
    plan::ActivationPlan<MergedGraph> p;
    p.config = config;
    p.filters.assign(filters.begin(), filters.end());
    return p.rank(graph, seeds, candidates).ranked;
  }
  std::vector<Forward> forwards;
  forwards.reserve(filters.size());
  for (const Filter* f : filters) forwards.emplace_back(f);
  plan::ActivationPlan<Neighbourhood> p;
  p.config = config;
  for (const Forward& f : forwards) p.filters.push_back(&f);
  return p.rank(*local, seeds, candidates).ranked;
}

}  // namespace detail

plan::Ranked rank_candidates(const MergedGraph& graph, const tarv_activation::ActivationConfig& config,
                             std::span<const NodeId> seeds, std::span<const NodeId> candidates) {
  return detail::rank(graph, config, {}, seeds, candidates, false);
}

std::vector<BlastHit> blast_radius_filtered(const MergedGraph& graph, std::span<const NodeId> seeds, algo::Walk walk,
                                            uint64_t depth, const tarv_activation::profile::DomainTables& tables,
                                            std::span<const Filter* const> filters) {
  std::vector<NodeId> distinct;
  {
    absl::flat_hash_set<NodeId> seen;
    for (NodeId s : seeds)
      if (seen.insert(s).second) distinct.push_back(s);
  }
  algo::CategorySet set = algo::CategorySet::of({tables.carry.begin(), tables.carry.end()});
  auto adj = traversal::adjacency_of(graph, set);
  std::vector<algo::reach::Reached> reached = algo::reach::bfs(*adj, distinct, walk, depth);
  if (reach_debug()) {
    // Entries examined: the runs of every node the walk expanded.
    uint64_t scanned = 0;
    auto expand = [&](NodeId id, uint64_t d) {
      if (d >= depth) return;
      auto i = adj->index_of(id);
      if (!i) return;
      if (walk != algo::Walk::Backward) scanned += adj->out_run(*i).size();
      if (walk != algo::Walk::Forward) scanned += adj->in_run(*i).size();
    };
    for (NodeId s : distinct) expand(s, 0);
    for (const auto& r : reached) expand(r.node, r.depth);
    tarv_core::diag::linef("[reach] blast walk={} seeds={} depth<={} reached={} scanned={} index_nodes={} kept={}",
                           algo::walk_name(walk), distinct.size(), depth, reached.size(), scanned, adj->node_count(),
                           adj->kept);
  }
  if (reached.empty()) return {};

  struct Record {
    uint64_t depth;
    tarv_core::EdgeCategoryId category;
    NodeId root;
  };
  absl::flat_hash_set<NodeId> seed_set(distinct.begin(), distinct.end());
  absl::flat_hash_map<NodeId, Record> records;
  records.reserve(reached.size());
  std::vector<NodeId> candidates;
  candidates.reserve(reached.size());
  for (const auto& r : reached) {
    NodeId root = r.parent;
    if (!seed_set.contains(r.parent))
      if (auto it = records.find(r.parent); it != records.end()) root = it->second.root;
    records.emplace(r.node, Record{r.depth, r.category, root});
    candidates.push_back(r.node);
  }

  tarv_activation::ActivationConfig config = tables.activation_config(std::nullopt);
  config.top_k = std::numeric_limits<uint64_t>::max();
  config.direction = walk;
  plan::Ranked ranked = detail::rank(graph, config, filters, distinct, candidates, false);

  std::vector<BlastHit> hits;
  hits.reserve(ranked.size());
  for (const auto& [node, score] : ranked) {
    auto it = records.find(node);
    if (it == records.end()) continue;
    hits.push_back({node, it->second.depth, score, it->second.root, it->second.category});
  }
  return hits;
}

}  // namespace tarv_activation::blast
