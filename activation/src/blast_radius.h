#pragma once
// Blast radius: what a change to some nodes may affect. A bounded walk over
// the carry categories finds the nodes, personalised PageRank from the seeds
// ranks them, and each hit is labelled with the seed whose walk reached it
// first.
//
// The ranking runs only over the part of the graph the seeds' score can flow
// into (the nodes reachable from them over edges of positive weight). Every
// other node keeps a score of exactly zero in a whole-graph run, and adding
// zeros changes no sum, so the scores are the same to the last bit while the
// cost follows the seeds' neighbourhood instead of the graph's size.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "activation/src/activation_config.h"
#include "activation/src/algo/walk.h"
#include "activation/src/plan.h"
#include "activation/src/profile.h"
#include "core/src/node_id.h"
#include "graph/src/blast.h"
#include "graph/src/merged.h"

namespace tarv_activation::blast {

namespace merged = tarv_graph::merged;
using tarv_graph::blast::BlastHit;
using tarv_graph::blast::Reach;

using Filter = plan::FilterPredicate<merged::MergedGraph>;

// Ranked hits, best first (ties by ascending node id), after the filters.
std::vector<BlastHit> blast_radius_filtered(const merged::MergedGraph& graph, std::span<const tarv_core::NodeId> seeds,
                                            tarv_activation::algo::Walk walk, uint64_t depth,
                                            const tarv_activation::profile::DomainTables& tables,
                                            std::span<const Filter* const> filters);

// Personalised PageRank from `seeds` over the whole graph, as
// `plan::activate_view` computes it, listing only the nodes the seeds' score
// reaches (every other node scores exactly zero), in node order. None when
// the graph or the configuration needs the whole-graph run.
std::optional<tarv_activation::plan::Ranked> seeded_scores(const merged::MergedGraph& graph,
                                                           const tarv_activation::ActivationConfig& config,
                                                           std::span<const tarv_core::NodeId> seeds);

// The scores of `candidates` (each once) for `seeds`, best first, ties by
// ascending id, as an activation plan without signals, filters or
// syntheses ranks them with `config`: over the seeds' neighbourhood when
// the graph allows it, so a question ranking a few nodes costs what their
// neighbourhood does, and reads the indexes `build_indexes` builds.
tarv_activation::plan::Ranked rank_candidates(const merged::MergedGraph& graph,
                                              const tarv_activation::ActivationConfig& config,
                                              std::span<const tarv_core::NodeId> seeds,
                                              std::span<const tarv_core::NodeId> candidates);

// Builds the indexes `rank_candidates` reads for `config`, now rather than
// on the first ranking.
void build_rank_indexes(const merged::MergedGraph& graph, const tarv_activation::ActivationConfig& config);

// Builds the indexes a blast radius over `graph` reads, now rather than on
// the first call.
void build_indexes(const merged::MergedGraph& graph, const tarv_activation::profile::DomainTables& tables);

namespace detail {

// The ranking of `candidates` for `seeds`; `whole_graph` runs it over every
// node (the reference the neighbourhood run must equal).
tarv_activation::plan::Ranked rank(const merged::MergedGraph& graph, const tarv_activation::ActivationConfig& config,
                                   std::span<const Filter* const> filters, std::span<const tarv_core::NodeId> seeds,
                                   std::span<const tarv_core::NodeId> candidates, bool whole_graph);

}  // namespace detail
}  // namespace tarv_activation::blast
