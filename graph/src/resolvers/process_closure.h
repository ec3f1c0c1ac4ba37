#pragma once
// Which projects of one repository can run in one process. An in-process
// event bus only joins code of one process; in a monorepo the repository's
// own manifests say which projects a service pulls in. Two projects share a
// process when one project pulls in both (a project with in-repository
// dependencies pulls in itself).
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include <absl/container/flat_hash_map.h>

#include "core/src/ids.h"
#include "graph/src/position.h"
#include "graph/src/types.h"
#include "graph/src/view.h"

namespace tarv_graph::resolvers {

// For every repository with in-repository dependencies: project path -> the
// projects whose dependency closure holds it. Paths are spelled as the
// owners of qnames spell them (`host::owner_spelling`).
class ProcessClosure {
 public:
  static ProcessClosure build(const view::GraphsView& view);
  bool shares_process(tarv_core::RepoId repo, std::string_view a, std::string_view b) const;

  absl::flat_hash_map<uint64_t, std::map<std::string, std::set<std::string>>> pulled_in_by;
};

// The closure, computed on the first question: most builds never ask.
class LazyProcess {
 public:
  explicit LazyProcess(const view::GraphsView& view) : view_(view) {}
  bool shares_process(tarv_core::RepoId repo, std::string_view a, std::string_view b);

 private:
  view::GraphsView view_;
  std::optional<ProcessClosure> closure_;
};

// The comparison key of a package name: for "pypi" lower-cased with every run
// of "-", "_" and "." written as one "-"; other ecosystems compare as written.
std::string dep_name_key(std::string_view ecosystem, std::string_view name);

}  // namespace tarv_graph::resolvers
