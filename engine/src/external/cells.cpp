#include "engine/src/external/cells.h"

namespace tarv_engine::external::cells {

bool apply_sidecar(tarv_graph::merged::MergedGraph&, const RepoInputs&) { return false; }

}  // namespace tarv_engine::external::cells
