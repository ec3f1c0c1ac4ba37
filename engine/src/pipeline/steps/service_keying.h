#pragma once
// Which service a file belongs to, as the service map and the answers that
// count services key them: one service per repository, per top-level
// directory, or per (nested) project root, platform hosts of an application
// left out of the roots.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/node_id.h"
#include "graph/src/merged.h"

namespace tarv_engine::arch {

using Labels = std::map<tarv_core::RepoId, std::string>;

// How a file becomes a service id: one service per repository, per
// top-level directory, or per (nested) project root.
struct ServiceKeying {
  enum class Form { PerRepo, TopLevelDir, ProjectRoots };
  Form form = Form::TopLevelDir;
  std::vector<std::string> roots;  // ProjectRoots: ascending, unique, none empty or "."

  static ServiceKeying per_repo() { return ServiceKeying{Form::PerRepo, {}}; }
  // "per_repo", "top_level_dir" or "project_roots".
  std::string_view name() const;
};

// Several repositories: per repository; else the project roots that are not
// native hosts of an application; else top-level directories.
ServiceKeying default_keying(const tarv_graph::merged::MergedGraph& graph);

// The service id of a repository-relative `file` ("" when the node has none).
std::string service_of(std::string_view file, tarv_core::RepoId repo, const ServiceKeying& keying,
                       const Labels& labels);

// `key` prefixed with the repository's label and "/" when the labels name
// two or more repositories and this one among them.
std::string prefixed(std::string key, tarv_core::RepoId repo, const Labels& labels);

// The platform host map of the graph's project records (host -> owner).
std::map<std::string, std::string> platform_host_roots(const tarv_graph::merged::MergedGraph& graph);

}  // namespace tarv_engine::arch
