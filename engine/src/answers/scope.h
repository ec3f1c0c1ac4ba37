#pragma once
// Scopes: narrowing an answer to one part of a monorepo. A scope is a
// repository-relative path, a project qname or a project label; it resolves
// to a path, and a file is in scope when it lies under that path by whole
// segments. Project roots are read back from the graph's PROJECT nodes.
// In a graph of several repositories, a project named by its label or qname
// is a directory of one repository: every repository has a root at ".", so
// the path alone would take them all.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/answers/locator.h"

namespace tarv_engine::answers {

struct ProjectInfo {
  std::string qname;
  std::string label;
  std::string ecosystem;
  std::string manifest;
  std::string path;
  tarv_core::RepoId repo;  // of the repository graph that holds the PROJECT node (not written out)
};

// Sorted by path, then qname (stable).
std::vector<ProjectInfo> project_roots(const MergedGraph& graph);
// The JSON array of `project_roots`.
std::string project_roots_json(const MergedGraph& graph);

// A resolved scope: the path, and, when a project label or qname chose the
// root in a graph of several repositories, the repositories it lies in
// (ascending; empty: every repository).
struct Scope {
  std::string path;
  std::vector<tarv_core::RepoId> repo_ids;
};

Scope scope_of(const MergedGraph& graph, std::string_view scope);
// The same over the graph's `project_roots` read once by the caller, for
// callers that resolve many scopes of one unchanged graph.
Scope scope_of(const MergedGraph& graph, std::string_view scope, const std::vector<ProjectInfo>& roots);
// The path of `scope_of`.
std::string resolve_scope(const MergedGraph& graph, std::string_view scope);
std::string resolve_scope(const MergedGraph& graph, std::string_view scope, const std::vector<ProjectInfo>& roots);
bool in_scope(std::string_view file, std::string_view scope_path);
// Whether a node whose file is `file` lies in the scope: the file under its
// path and, when it names a repository, the node in that repository.
bool in_scope(const Locator& locator, NodeId id, std::string_view file, const Scope& scope);

// Whether the node lies in one of the scope's repositories (always, when it
// names none).
bool in_repo(const Locator& locator, NodeId id, const Scope& scope);
// Whether the scope takes nodes of `repo`.
bool holds_repo(const Scope& scope, tarv_core::RepoId repo);

// Keeps, in order, the rows whose node has no file or a file in scope;
// returns the number of kept rows without a file. The rows' files are
// numbered as they are met, so each file is tested against the scope once
// and a position spelt on a file's template is read once.
template <typename Row, typename IdOf>
uint64_t apply_scope(std::vector<Row>& rows, const Locator& locator, const Scope& scope, IdOf id_of) {
  uint64_t unlocatable = 0;
  FileNumbers files;
  std::vector<int8_t> kept;  // per file number: -1 not asked yet, else whether it is in scope
  std::erase_if(rows, [&](const Row& row) {
    const std::optional<uint32_t> file = locator.file_number(id_of(row), files);
    if (!file) {
      ++unlocatable;
      return false;
    }
    if (kept.size() <= *file) kept.resize(files.names().size(), -1);
    if (kept[*file] < 0) kept[*file] = in_scope(files.names()[*file], scope.path) ? 1 : 0;
    return kept[*file] == 0 || !in_repo(locator, id_of(row), scope);
  });
  return unlocatable;
}

// "[scope] {surface} scope={}: {} -> {} (unlocatable={})".
void log_scope(std::string_view surface, std::string_view scope_path, size_t before, size_t after,
               uint64_t unlocatable);

}  // namespace tarv_engine::answers
