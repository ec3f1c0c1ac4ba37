#pragma once
// The language and module node of every walked file, worked out once on the
// pool for the grafts that look records up by the module of a file.
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/ids.h"
#include "core/src/node_id.h"
#include "engine/src/pipeline/steps/route.h"

namespace tarv_engine::build::grafts {

struct FileModule {
  std::optional<std::string_view> lang;  // none: a file of no language
  tarv_core::NodeId module;              // set only for a file of a language
};

// One entry per file of `files`, in the same order.
std::vector<FileModule> file_modules(std::span<const std::pair<std::string_view, std::string_view>> files,
                                     const route::ModuleQnames& plan, tarv_core::RepoId repo);

}  // namespace tarv_engine::build::grafts
