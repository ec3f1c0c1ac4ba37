#pragma once
// Repository labels: a short, readable, unique name for every repository of
// a build, taken from the tail of its root path ("api"; "billing/api" and
// "shop/api" when two roots end alike). Diagnostic lines end with them and
// answers name services by them.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/node_id.h"

namespace tarv_engine::arch {

// The directory names of a root path from the top down, after resolving it
// (links followed); the text as given when it cannot be resolved. Empty
// names, "." and ".." are dropped.
std::vector<std::string> path_components(std::string_view root);

// Labels for (RepoId, root path) pairs; the first path given for an id wins.
std::map<tarv_core::RepoId, std::string> repo_label_map(
    const std::vector<std::pair<tarv_core::RepoId, std::string>>& repos);

}  // namespace tarv_engine::arch
