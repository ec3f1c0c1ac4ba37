#pragma once
// What a build knows of one repository's own inputs under `.tarv/`: its
// overlay configuration, side files and snapshots. Built once per repository
// before the pass run and read by every applier of the external inputs.
#include <optional>
#include <string>

#include "code-domain/src/overlay/tarv_config.h"
#include "core/src/node_id.h"

namespace tarv_engine::external {

struct RepoInputs {
  std::string root;   // the repository root as the build received it
  std::string label;  // names the repository in diagnostics ("repo=")
  std::optional<tarv_code_domain::tarv_config::LoadedConfig> config;
  tarv_core::RepoId repo;
};

}  // namespace tarv_engine::external
