#pragma once
// Rankings by personalised PageRank: seeded activation over a node and edge
// list, and activation plans that rank a candidate list and then run
// pluggable stages over it (signals rewrite scores, filters remove entries,
// synthesizers derive cells). Every stage that acts leaves its name in the
// view's markers; one debug line summarises a run.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "activation/src/activation_config.h"
#include "activation/src/algo/graph_source.h"
#include "activation/src/ppr_vector.h"
#include "core/src/edge.h"

namespace tarv_activation::plan {

using Ranked = std::vector<std::pair<tarv_core::NodeId, double>>;

// A synthetic cell a synthesizer proposes; the plan only moves and counts them.
struct SynthCell {
  std::string name;
  std::string text;
  std::vector<tarv_core::NodeId> nodes;
};

struct ActivatedView {
  Ranked ranked;  // score descending, then ascending NodeId
  std::vector<std::pair<std::string_view, uint64_t>> dropped;
  std::vector<SynthCell> synth_cells;
  std::vector<std::string_view> markers;
  uint64_t iterations = 0;
};

// What the "[activation]" debug line shows; borrows what it shows.
struct Marker {
  std::vector<std::string_view> signals;
  std::vector<std::string_view> filters;
  std::vector<std::string_view> synth;
  std::string_view mode;
  std::span<const std::pair<std::string_view, uint64_t>> dropped;
  uint64_t universe = 0;
  uint64_t kept = 0;
  uint64_t synth_cells = 0;

  static Marker of(std::string_view mode) {
    Marker m;
    m.mode = mode;
    return m;
  }
  // The debug line without its line end.
  std::string text() const;
};

// On when TARV_ACTIVATION_DEBUG is exactly "1"; read once per process.
bool activation_debug();
// Writes the marker's line when the switch is on.
void debug_line(const Marker& m);

// Score descending; equal scores (and scores that do not compare) by
// ascending NodeId. Stable.
void sort_ranked(Ranked& list);

// The degree adjustment: counts each list node's edge ends over `edges`.
template <typename Edges>
void specificity(Ranked& ranked, Edges&& edges, DegreeSpecificity mode) {
  absl::flat_hash_map<tarv_core::NodeId, uint64_t> count;
  count.reserve(ranked.size());
  for (const auto& [id, s] : ranked) count.emplace(id, 0);
  for (const tarv_core::Edge& e : edges) {
    if (auto it = count.find(e.from); it != count.end()) ++it->second;
    if (auto it = count.find(e.to); it != count.end()) ++it->second;
  }
  for (auto& [id, s] : ranked) {
    double c = static_cast<double>(count[id]);
    // Log multiplies by ln(c + 2): well-connected nodes gain.
    if (mode == DegreeSpecificity::Log)
      s = s * std::log1p(c + 1.0);
    else
      s = s / (c + 1.0);
  }
}

// The candidates' scores, each candidate once, in list order; 0.0 for those
// without a positive score.
Ranked candidate_scores(Ranked ranked, std::span<const tarv_core::NodeId> candidates);

ActivatedView activate_view(std::span<const tarv_core::NodeId> nodes, std::span<const tarv_core::Edge> edges,
                            std::span<const tarv_core::NodeId> seeds, const ActivationConfig& config);

// The same over any range of edges, read in order: a graph's own lists need
// not be copied into one.
template <typename Edges>
ActivatedView activate_view_over(std::span<const tarv_core::NodeId> nodes, Edges&& edges,
                                 std::span<const tarv_core::NodeId> seeds, const ActivationConfig& config) {
  ActivatedView view;
  if (nodes.empty() || seeds.empty()) {
    debug_line(Marker::of("activate"));
    return view;
  }
  PprScores ppr = ppr_vector(nodes, edges, seeds, config);
  Ranked ranked;
  for (size_t i = 0; i < nodes.size() && i < ppr.scores.size(); ++i) ranked.emplace_back(nodes[i], ppr.scores[i]);
  Marker marker = Marker::of("activate");
  if (config.degree_specificity != DegreeSpecificity::Off) {
    specificity(ranked, edges, config.degree_specificity);
    view.markers.push_back("degree_specificity");
    marker.signals.push_back("degree_specificity");
  }
  std::erase_if(ranked, [](const auto& e) { return !(e.second > 0.0); });
  uint64_t m = ranked.size();
  sort_ranked(ranked);
  if (ranked.size() > config.top_k) ranked.resize(config.top_k);
  marker.universe = m;
  marker.kept = ranked.size();
  debug_line(marker);
  view.ranked = std::move(ranked);
  view.iterations = ppr.iterations;
  return view;
}

template <typename G>
class FilterPredicate {
 public:
  virtual ~FilterPredicate() = default;
  virtual std::string_view name() const = 0;
  virtual bool keep(const G& graph, tarv_core::NodeId node, double score) const = 0;
};

template <typename G>
class Signal {
 public:
  virtual ~Signal() = default;
  virtual std::string_view name() const = 0;
  virtual void apply(const G& graph, std::span<std::pair<tarv_core::NodeId, double>> ranked) const = 0;
};

template <typename G>
class Synthesizer {
 public:
  virtual ~Synthesizer() = default;
  virtual std::string_view name() const = 0;
  virtual std::vector<SynthCell> synth(const G& graph, const ActivatedView& view) const = 0;
};

// A ranking request over one graph. The stage objects are borrowed and must
// outlive the plan. A graph that keeps derived indexes keeps the PageRank
// adjacency of each config there, so repeated requests only iterate.
template <algo::GraphSource G>
struct ActivationPlan {
  std::vector<const Signal<G>*> signals;
  std::vector<const FilterPredicate<G>*> filters;
  std::vector<const Synthesizer<G>*> synths;
  ActivationConfig config;

  // Builds the PageRank adjacency `rank` keeps for this config, now rather
  // than on the first ranking.
  void keep_adjacency(const G& graph) const { (void)kept_adjacency(graph); }

  ActivatedView rank(const G& graph, std::span<const tarv_core::NodeId> seeds,
                     std::span<const tarv_core::NodeId> candidates) const {
    ActivatedView view;
    if (seeds.empty()) {
      debug_line(Marker::of("rank"));
      return view;
    }
    const std::shared_ptr<const PprAdjacency> adj = kept_adjacency(graph);
    if (adj->n == 0) {
      debug_line(Marker::of("rank"));
      return view;
    }
    PprScores ppr = ppr_iterate(*adj, seeds, config);
    Marker marker = Marker::of("rank");
    // Only the candidates' scores are read, each candidate once, in list
    // order: a node's score sits at its (last) position in the node list.
    Ranked list;
    {
      absl::flat_hash_set<tarv_core::NodeId> seen;
      for (tarv_core::NodeId c : candidates) {
        if (!seen.insert(c).second) continue;
        double s = 0.0;
        if (auto it = adj->index.find(c); it != adj->index.end() && it->second < ppr.scores.size())
          s = ppr.scores[it->second];
        list.emplace_back(c, s);
      }
    }
    if (config.degree_specificity != DegreeSpecificity::Off) {
      specificity(list, graph.edges(), config.degree_specificity);
      view.markers.push_back("degree_specificity");
      marker.signals.push_back("degree_specificity");
    }
    for (auto& entry : list)
      if (!(entry.second > 0.0)) entry.second = 0.0;
    marker.universe = list.size();
    for (const Signal<G>* s : signals) {
      s->apply(graph, std::span(list));
      view.markers.push_back(s->name());
      marker.signals.push_back(s->name());
    }
    for (const FilterPredicate<G>* f : filters) {
      size_t before = list.size();
      std::erase_if(list, [&](const auto& entry) { return !f->keep(graph, entry.first, entry.second); });
      view.dropped.emplace_back(f->name(), before - list.size());
      view.markers.push_back(f->name());
      marker.filters.push_back(f->name());
    }
    sort_ranked(list);
    if (list.size() > config.top_k) list.resize(config.top_k);
    view.ranked = std::move(list);
    view.iterations = ppr.iterations;
    for (const Synthesizer<G>* s : synths) {
      std::vector<SynthCell> cells = s->synth(graph, view);
      for (auto& c : cells) view.synth_cells.push_back(std::move(c));
      view.markers.push_back(s->name());
      marker.synth.push_back(s->name());
    }
    marker.kept = view.ranked.size();
    marker.dropped = view.dropped;
    marker.synth_cells = view.synth_cells.size();
    debug_line(marker);
    return view;
  }

 private:
  std::shared_ptr<const PprAdjacency> kept_adjacency(const G& graph) const {
    auto build = [&] {
      std::vector<tarv_core::NodeId> nodes = graph.node_ids();
      return ppr_adjacency(nodes, graph.edges(), config);
    };
    if constexpr (requires { graph.derived(); graph.shape(); }) {
      return graph.derived().template get<PprAdjacency>(ppr_adjacency_key(config), graph.shape(), build);
    } else {
      return std::make_shared<const PprAdjacency>(build());
    }
  }
};

}  // namespace tarv_activation::plan
