#pragma once
// ORIGIN tags for nodes that are not the product's own hand-written code:
// dependencies, synthetic event nodes, generated code, test fixtures and
// client endpoints that only call services outside the build.
#include <optional>
#include <span>
#include <string>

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

// `outside`: client endpoints whose calls all go to hosts outside the build.
void tag_synthetic_provenance(tarv_graph::merged::MergedGraph& graph, std::span<const RepoTestInputs> inputs,
                              const absl::flat_hash_set<tarv_core::NodeId>& outside);

}  // namespace tarv_engine::passes
