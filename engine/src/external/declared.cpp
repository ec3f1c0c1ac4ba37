#include "engine/src/external/declared.h"

namespace tarv_engine::external::declared {

bool apply_declared_cells(tarv_graph::merged::MergedGraph&, const RepoInputs&,
                          const tarv_code_domain::tarv_config::LoadedConfig&) {
  return false;
}

}  // namespace tarv_engine::external::declared
