#pragma once
// The one trust grade every answer shows for an edge: `fact` (read at a site,
// or bound or confirmed by a SCIP index), `derived` (paired by a resolver or
// a pass, unlocated, or a graph binding below strong confidence) or
// `heuristic` (a name-only binding, an overlay declaration, git co-change),
// with a one-line note saying why. Every surface that grades edges calls
// this function, so an edge gets the same grade everywhere.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "code-domain/src/evidence.h"
#include "core/src/edge.h"

namespace tarv_engine::why {

using tarv_code_domain::evidence::Evidence;

inline constexpr std::string_view kFact = "fact";
inline constexpr std::string_view kDerived = "derived";
inline constexpr std::string_view kHeuristic = "heuristic";

// `evidence` is `Evidence::of` the edge's cells, decoded by the caller.
std::pair<std::string_view, std::optional<std::string>> tier_of(const Evidence* evidence,
                                                                const tarv_core::Edge& edge);

}  // namespace tarv_engine::why
