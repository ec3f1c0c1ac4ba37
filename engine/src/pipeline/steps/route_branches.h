#pragma once
// The routing of walked files that have no language but that file
// extractors read by their extension: JSON files (admitted by the walk only
// when they hold a contract) and YAML files. Each gives at most one
// synthetic parse record, with the file's synthetic module node as the
// parent of what its extractors found.
#include <optional>
#include <string>
#include <string_view>

#include "code-domain/src/file_parse.h"
#include "core/src/node_id.h"
#include "engine/src/pipeline/steps/walk.h"
#include "parsers/code/extractors/src/contracts/contracts.h"

namespace tarv_engine::route {

struct Branched {
  std::string lang;  // "json" or "yaml"
  // The file's record; none when its extractors found nothing.
  std::optional<tarv_code_domain::FileParse> parse;
  // The contract result as the per-repository counts need it: node ids,
  // kind, feature and counters, without cells.
  std::optional<tarv_code_extractors::contracts::ContractNodes> contract;
};

// Nothing for a file that is neither JSON nor YAML.
std::optional<Branched> route_branches(const walk::WalkedFile& file, tarv_core::RepoId repo);

// JSON admission: whether the walk keeps a JSON candidate's text.
bool admit_json(std::string_view path, std::string_view text);

}  // namespace tarv_engine::route
