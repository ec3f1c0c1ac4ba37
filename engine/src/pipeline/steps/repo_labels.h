#pragma once
// Repository labels: a short, readable, unique name for every repository of
// a build, taken from the tail of its root path ("api"; "billing/api" and
// "shop/api" when two roots end alike), and the project facts the build and
// the saved layouts read beside them. The service map (structure/arch.h)
// builds on these.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/cell.h"
#include "core/src/node_id.h"

namespace tarv_engine::arch {

// The directory names of a root path from the top down, after resolving it
// (links followed); the text as given when it cannot be resolved. Empty
// names, "." and ".." are dropped.
std::vector<std::string> path_components(std::string_view root);

// Labels for (RepoId, root path) pairs; the first path given for an id wins.
std::map<tarv_core::RepoId, std::string> repo_label_map(
    const std::vector<std::pair<tarv_core::RepoId, std::string>>& repos);

// Native host projects kept inside a cross-platform application's folder (a
// Gradle project under "android", a Swift or CMake one under "ios", ...):
// from (project-root path, ecosystem) pairs, the repository root written
// ".", a map from each host's path to its owning application's path.
std::map<std::string, std::string> platform_host_owners(std::vector<std::pair<std::string, std::string>> projects);

// The non-empty "file" string of a cell's JSON object payload; none for bytes
// payloads, unparsable text and a missing, empty or non-string "file".
std::optional<std::string> json_file(const tarv_core::Cell& cell);

}  // namespace tarv_engine::arch
