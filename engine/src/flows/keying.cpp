#include "engine/src/flows/keying.h"

#include <algorithm>
#include <set>

#include "engine/src/answers/scope.h"
#include "graph/src/view.h"

namespace tarv_engine::trace {

Keying default_keying(const tarv_graph::merged::MergedGraph& graph) {
  if (tarv_graph::view::GraphView(graph).repo_ids().size() > 1) return Keying::per_repo();
  std::set<std::string> nested;
  for (const auto& p : answers::project_roots(graph))
    if (!p.path.empty() && p.path != ".") nested.insert(p.path);
  if (!nested.empty()) return Keying{Keying::Form::ProjectRoots, {nested.begin(), nested.end()}};
  return Keying{};
}

std::string service_of(std::string_view file, tarv_core::RepoId repo, const Keying& keying, const Labels& labels) {
  if (keying.form == Keying::Form::PerRepo) {
    auto it = labels.find(repo);
    return it != labels.end() ? it->second : "repo" + std::to_string(repo.value);
  }
  std::string name;
  if (keying.form == Keying::Form::TopLevel) {
    std::string_view rest = file;
    while (rest.starts_with("./")) rest.remove_prefix(2);
    while (rest.starts_with('/')) rest.remove_prefix(1);
    size_t slash = rest.find('/');
    name = slash == std::string_view::npos ? "(root)" : std::string(rest.substr(0, slash));
    if (name.empty()) name = "(root)";
  } else {
    const std::string* best = nullptr;
    for (const auto& r : keying.roots)
      if (answers::in_scope(file, r) && (!best || r.size() > best->size())) best = &r;
    name = best ? *best : "(outside projects)";
  }
  if (labels.size() > 1) {
    auto it = labels.find(repo);
    if (it != labels.end()) return it->second + "/" + name;
  }
  return name;
}

}  // namespace tarv_engine::trace
