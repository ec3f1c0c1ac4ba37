// Diff impact of the working tree's change against a git revision.
#include "engine/src/history/diff_impact.h"

#include "activation/src/algo/category_set.h"
#include "activation/src/profile.h"
#include "activation/src/traversal.h"
#include "engine/src/answers/warm.h"

namespace tarv_engine::diff_impact {

tarv_core::Result<DiffImpact> diff_impact_vs_rev(std::string_view repo_path, std::string_view base,
                                                 const answers::BlastOptions& options) {
  // The blast radius reads the live set and the walk's adjacency over the
  // carrying categories.
  const std::vector<delta::WorkIndex> warm = {answers::build_live_set, [](const MergedGraph& g) {
    const auto& carry = tarv_activation::profile::code_tables().carry;
    tarv_activation::traversal::build_adjacency(g, tarv_activation::algo::CategorySet::of({carry.begin(), carry.end()}));
  }};
  auto d = delta::graph_delta_vs_rev(repo_path, base, warm);
  if (!d) return d.error();
  auto out = diff_impact_from_delta(*d, options);
  delta::let_go(std::move(*d));
  return out;
}

}  // namespace tarv_engine::diff_impact
