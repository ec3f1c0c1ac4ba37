#pragma once
// Which service a node belongs to, for the flow analyses' boundary tests.
//
// A graph of several repositories is keyed one service per repository; a
// monorepo with nested project roots by the longest root holding a file; any
// other repository by its top-level directory. The flows only ever ask two
// questions of a keying (its form, and the service of a file), so it stays a
// small value computed once per answer.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/node_id.h"
#include "graph/src/merged.h"

namespace tarv_engine::trace {

using Labels = std::map<tarv_core::RepoId, std::string>;

struct Keying {
  enum class Form { ProjectRoots, TopLevel, PerRepo };
  Form form = Form::TopLevel;
  std::vector<std::string> roots;  // ProjectRoots: the nested root paths, ascending

  static Keying per_repo() { return Keying{Form::PerRepo, {}}; }
  // Under the two other forms a service never spans repositories, so a
  // boundary inside one repository is never a service boundary.
  bool by_repo_or_dir() const { return form != Form::ProjectRoots; }
};

Keying default_keying(const tarv_graph::merged::MergedGraph& graph);

// The service name of `file` in `repo`: the repository's label (or "repo<id>")
// per repository; the first path segment ("(root)" without one) by directory;
// the longest root holding the file ("(outside projects)") by roots. The last
// two are prefixed with the label when `labels` names several repositories.
std::string service_of(std::string_view file, tarv_core::RepoId repo, const Keying& keying, const Labels& labels);

}  // namespace tarv_engine::trace
