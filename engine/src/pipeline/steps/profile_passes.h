#pragma once
// The code domain's pass table: the cross-service resolvers, then the
// post-build passes, then evidence placement and the canonical edge order,
// run over every build's merged graph.
#include <array>
#include <string_view>
#include <vector>

#include "activation/src/passes.h"
#include "activation/src/profile.h"
#include "engine/src/external/repo_inputs.h"
#include "engine/src/passes/provenance.h"
#include "graph/src/merged.h"

namespace tarv_engine::profile {

// What every code pass may read besides the graph: the external inputs of each
// repository of the build, and whether the overlays' route mounts apply.
struct CodeBuildCtx {
  std::vector<passes::RepoTestInputs> repo_inputs;
  bool overlay = true;
  std::vector<external::RepoInputs> inputs;  // in build order
};

using CodePassSpec = tarv_activation::passes::PassSpec<tarv_graph::merged::MergedGraph, CodeBuildCtx>;
using CodePassRegistry = tarv_activation::passes::PassRegistry<tarv_graph::merged::MergedGraph, CodeBuildCtx>;

inline constexpr size_t kCodePassCount = 26;
extern const std::array<CodePassSpec, kCodePassCount> CODE_PASSES;

struct CodeProfile {
  std::string_view name;
  const tarv_activation::profile::DomainTables& (*tables)();
  CodePassRegistry registry;
};
extern const CodeProfile CODE_PROFILE;

// Runs the table, prints "[passes] domain=.. resolve=.. post=.. finalize=.."
// and the "[edge-cells]" line, and returns the report.
tarv_activation::passes::PassReport run_code_passes(tarv_graph::merged::MergedGraph& graph, const CodeBuildCtx& ctx);
// The same with no repository inputs and the overlay flag set.
tarv_activation::passes::PassReport run_code_passes(tarv_graph::merged::MergedGraph& graph);

}  // namespace tarv_engine::profile
