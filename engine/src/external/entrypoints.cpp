#include "engine/src/external/entrypoints.h"

namespace tarv_engine::external::entrypoints {

bool apply_declared_entrypoints(tarv_graph::merged::MergedGraph&, const RepoInputs&,
                                const tarv_code_domain::tarv_config::LoadedConfig&) {
  return false;
}

}  // namespace tarv_engine::external::entrypoints
