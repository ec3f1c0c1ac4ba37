#pragma once
// The architecture model a repository declares (components, layers,
// constraints, decisions, notes) as entries of CONSTRAINT, DECISION and CONV
// cells with the source "overlay", and the declared rules read back from every
// CONSTRAINT cell of a graph, whoever wrote them.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code-domain/src/entries.h"
#include "code-domain/src/overlay/tarv_config.h"
#include "core/src/node_id.h"
#include "engine/src/external/repo_inputs.h"
#include "graph/src/merged.h"

namespace tarv_engine::external::declared {

using tarv_code_domain::external_inputs::ConstraintRule;

// Trimmed, one leading "./" dropped, leading and trailing "/" dropped; "."
// when nothing is left.
std::string normalise_scope(std::string_view text);

// True when at least one stanza's entry was written.
bool apply_declared_cells(tarv_graph::merged::MergedGraph& graph, const RepoInputs& inputs,
                          const tarv_code_domain::tarv_config::LoadedConfig& config);

// Every rule of every node's first CONSTRAINT cell, by ascending node id, each
// node's rules in cell order. Paths of rules not written by the overlay are
// resolved to project paths.
std::vector<std::pair<tarv_core::NodeId, ConstraintRule>> declared_constraints(
    const tarv_graph::merged::MergedGraph& graph);

// "[declared] rules=.. (forbid_edge=.. no_cycle=.. invariant=..)" over the
// rules other than components and layers; nothing when there is none.
void report_rules(const tarv_graph::merged::MergedGraph& graph);

}  // namespace tarv_engine::external::declared
