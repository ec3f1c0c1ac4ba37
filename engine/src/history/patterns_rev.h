#pragma once
// Pattern conformance of a working tree's change against a git revision:
// the working tree and the revision's tree are both built, and the report's
// divergences keep only what the change touched.
#include <string>
#include <string_view>

#include "core/src/result.h"
#include "engine/src/structure/patterns.h"
#include "graph/src/merged.h"

namespace tarv_engine::patterns {

// What changed between a base graph and the working tree's graph: nodes
// added, nodes whose code changed, and edges added. A node that moved gets a
// new id and so counts as added; every hop through it is touched either way.
PatternDelta delta_between(const tarv_graph::merged::MergedGraph& base, const tarv_graph::merged::MergedGraph& work);

// Builds the working tree (with the parse cache, saving its changed
// entries) and `base` materialised under the repository's identity, and
// judges the working tree's handlers in delta mode. An error when the path
// is no directory, the revision is unknown or a build fails.
tarv_core::Result<PatternReport> patterns_vs_rev(std::string_view repo_path, std::string_view base,
                                                 const PatternOptions& options);

}  // namespace tarv_engine::patterns
