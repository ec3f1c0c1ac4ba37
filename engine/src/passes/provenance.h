#pragma once
// ORIGIN tags for nodes that are not the product's own hand-written code:
// dependencies, synthetic event nodes, generated code, test fixtures and
// client endpoints that only call services outside the build.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "code-domain/src/overlay/overlay_sections.h"
#include "core/src/node_id.h"
#include "graph/src/merged.h"

namespace tarv_engine::passes {

// What the provenance pass needs of one repository's external inputs: its
// label and the overlay's declared test paths (none without an overlay or
// without patterns).
struct RepoTestInputs {
  tarv_core::RepoId repo;
  std::string label;
  std::optional<tarv_code_domain::tarv_config::TestPaths> tests;
};

// The cell lists a pass replaced with grown ones, a list of them per run.
using SpentCells = std::vector<std::vector<std::vector<tarv_core::Cell>>>;

// `outside`: client endpoints whose calls all go to hosts outside the build.
// `spent`, when given, takes the nodes' outgrown cell lists, for the caller
// to free off the build's path (hundreds of thousands of them on a large
// build, which take longer to free on one thread than the tagging takes);
// without it they are freed here.
void tag_synthetic_provenance(tarv_graph::merged::MergedGraph& graph, std::span<const RepoTestInputs> inputs,
                              const absl::flat_hash_set<tarv_core::NodeId>& outside, SpentCells* spent = nullptr);

}  // namespace tarv_engine::passes
