// Diff impact of the working tree's change against a git revision.
#include "engine/src/history/diff_impact.h"

namespace tarv_engine::diff_impact {

tarv_core::Result<DiffImpact> diff_impact_vs_rev(std::string_view repo_path, std::string_view base,
                                                 const answers::BlastOptions& options) {
  auto d = delta::graph_delta_vs_rev(repo_path, base);
  if (!d) return d.error();
  return diff_impact_from_delta(*d, options);
}

}  // namespace tarv_engine::diff_impact
