#pragma once
// Declared entry points: the `[entrypoints]` patterns of the overlay mark the
// nodes they name with an ENTRYPOINT cell, so the live set starts from them.
// A pattern is an exact qname or a prefix followed by "::*".
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "code-domain/src/overlay/tarv_config.h"
#include "core/src/node_id.h"
#include "engine/src/external/repo_inputs.h"
#include "graph/src/merged.h"

namespace tarv_engine::external::entrypoints {

// Qname to the ids that bear it, in byte order of the qnames, so a prefix
// pattern is a range scan.
struct QnameTable {
  std::map<std::string, std::vector<tarv_core::NodeId>, std::less<>> ids;

  // Of one repository's graphs, or of all of them.
  static QnameTable build(const tarv_graph::merged::MergedGraph& graph, std::optional<tarv_core::RepoId> repo);
  std::vector<tarv_core::NodeId> matches(std::string_view pattern) const;
};

// True when at least one node was marked.
bool apply_declared_entrypoints(tarv_graph::merged::MergedGraph& graph, const RepoInputs& inputs,
                                const tarv_code_domain::tarv_config::LoadedConfig& config);

}  // namespace tarv_engine::external::entrypoints
