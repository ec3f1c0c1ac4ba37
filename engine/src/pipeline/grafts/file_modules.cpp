#include "engine/src/pipeline/grafts/file_modules.h"

#include "engine/src/pipeline/steps/extract.h"
#include "graph/src/build_tasks.h"

namespace tarv_engine::build::grafts {

std::vector<FileModule> file_modules(std::span<const std::pair<std::string_view, std::string_view>> files,
                                     const route::ModuleQnames& plan, tarv_core::RepoId repo) {
  return tarv_graph::build::tasks::map_indexed(files.size(), 256, [&](size_t i) {
    FileModule m;
    m.lang = extract::detect_language(files[i].first);
    if (m.lang) m.module = route::ModuleQnames::module_id(plan, files[i].first, repo);
    return m;
  });
}

}  // namespace tarv_engine::build::grafts
