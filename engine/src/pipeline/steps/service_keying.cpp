#include "engine/src/pipeline/steps/service_keying.h"

#include <set>
#include <utility>

#include "code-domain/src/node_kind.h"
#include "engine/src/answers/scope.h"
#include "engine/src/pipeline/steps/repo_labels.h"
#include "graph/src/view.h"

namespace tarv_engine::arch {

std::string_view ServiceKeying::name() const {
  switch (form) {
    case Form::PerRepo:
      return "per_repo";
    case Form::ProjectRoots:
      return "project_roots";
    case Form::TopLevelDir:
      break;
  }
  return "top_level_dir";
}

std::map<std::string, std::string> platform_host_roots(const tarv_graph::merged::MergedGraph& graph) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (auto& p : answers::project_roots(graph)) pairs.emplace_back(std::move(p.path), std::move(p.ecosystem));
  return platform_host_owners(std::move(pairs));
}

ServiceKeying default_keying(const tarv_graph::merged::MergedGraph& graph) {
  const tarv_graph::view::GraphView view(graph);
  if (view.repo_ids().size() > 1) return ServiceKeying::per_repo();
  std::map<std::string, std::string> hosts = platform_host_roots(graph);
  std::set<std::string> roots;
  for (size_t gi = 0; gi < view.graph_count(); ++gi) {
    view.each_kind_in(gi, [&](tarv_core::NodeId id, tarv_core::NodeKindId kind) {
      if (kind != tarv_code_domain::node_kind::PROJECT) return;
      const std::optional<std::string_view> q = view.qname_in(gi, id);
      if (!q) return;
      std::string_view qname = *q;
      if (!qname.starts_with("project:")) return;
      std::string_view root = qname.substr(8);
      if (root.empty() || root == ".") return;
      if (hosts.contains(std::string(root))) return;
      roots.emplace(root);
    });
  }
  if (roots.empty()) return ServiceKeying{};
  return ServiceKeying{ServiceKeying::Form::ProjectRoots, {roots.begin(), roots.end()}};
}

std::string prefixed(std::string key, tarv_core::RepoId repo, const Labels& labels) {
  if (labels.size() < 2) return key;
  auto it = labels.find(repo);
  if (it == labels.end()) return key;
  return it->second + "/" + key;
}

std::string service_of(std::string_view file, tarv_core::RepoId repo, const ServiceKeying& keying,
                       const Labels& labels) {
  if (keying.form == ServiceKeying::Form::PerRepo) {
    auto it = labels.find(repo);
    return it != labels.end() ? it->second : "repo" + std::to_string(repo.value);
  }
  if (keying.form == ServiceKeying::Form::TopLevelDir) {
    size_t slash = file.find('/');
    if (slash == std::string_view::npos || slash == 0) return prefixed("(root)", repo, labels);
    return prefixed(std::string(file.substr(0, slash)), repo, labels);
  }
  const std::string* best = nullptr;
  for (const std::string& r : keying.roots) {
    bool under = file == r || (file.size() > r.size() && file.starts_with(r) && file[r.size()] == '/');
    if (!under) continue;
    if (!best || r.size() > best->size() || (r.size() == best->size() && r >= *best)) best = &r;
  }
  return prefixed(best ? *best : std::string("(outside projects)"), repo, labels);
}

}  // namespace tarv_engine::arch
