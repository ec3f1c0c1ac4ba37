#include "engine/src/answers/scope.h"

#include <algorithm>
#include <cstdio>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/origin.h"
#include "code-domain/src/node_kind.h"
#include "core/src/json_reader.h"
#include "core/src/json_writer.h"
#include "graph/src/resolvers/nodes_by_kind.h"
#include "graph/src/view.h"

namespace tarv_engine::answers {

namespace {

std::string text_member(const tarv_code_domain::cells::Origin& o, std::string_view key) {
  const std::string* m = o.get(key);
  return m ? *m : std::string();
}

std::string_view strip_dot_slash(std::string_view s) {
  while (s.starts_with("./")) s.remove_prefix(2);
  return s;
}

}  // namespace

std::vector<ProjectInfo> project_roots(const MergedGraph& graph) {
  std::vector<ProjectInfo> out;
  // The PROJECT records, in node order, from the graph's index of its nodes
  // by kind.
  const tarv_graph::view::GraphView view(graph);
  std::vector<tarv_graph::view::NodeRef> projects;
  tarv_graph::resolvers::for_each_of_kind(
      view, tarv_graph::resolvers::nodes_by_kind(graph).get(), tarv_code_domain::node_kind::PROJECT,
      [&](size_t, const tarv_graph::view::NodeRef& n) { projects.push_back(n); });
  for (const tarv_graph::view::NodeRef& node : projects) {
    std::optional<tarv_code_domain::cells::Origin> origin;
    for (const auto& c : node.cells()) {
      origin = tarv_code_domain::cells::read<tarv_code_domain::cells::Origin>(c);
      if (origin) break;
    }
    if (!origin) continue;
    ProjectInfo p;
    p.qname = node.qname();
    p.repo = view.repo_of(node.graph());
    if (const std::string* l = origin->get("label")) p.label = *l;
    else p.label = node.name();
    p.ecosystem = text_member(*origin, "ecosystem");
    p.manifest = text_member(*origin, "manifest");
    p.path = text_member(*origin, "path");
    if (p.path.empty()) {
      constexpr std::string_view kPrefix = "project:";
      std::string_view rest = p.qname;
      if (rest.size() > kPrefix.size() && rest.starts_with(kPrefix)) rest.remove_prefix(kPrefix.size());
      else rest = ".";
      p.path.assign(rest.data(), rest.size());
    }
    out.push_back(std::move(p));
  }
  std::stable_sort(out.begin(), out.end(), [](const ProjectInfo& a, const ProjectInfo& b) {
    if (a.path != b.path) return a.path < b.path;
    return a.qname < b.qname;
  });
  return out;
}

std::string project_roots_json(const MergedGraph& graph) {
  tarv_core::json::Writer w;
  w.begin_array();
  for (const auto& p : project_roots(graph)) {
    w.begin_object()
        .member("qname", p.qname)
        .member("label", p.label)
        .member("ecosystem", p.ecosystem)
        .member("manifest", p.manifest)
        .member("path", p.path)
        .end_object();
  }
  w.end_array();
  return w.take();
}

Scope scope_of(const MergedGraph& graph, std::string_view scope) { return scope_of(graph, scope, project_roots(graph)); }

Scope scope_of(const MergedGraph& graph, std::string_view scope, const std::vector<ProjectInfo>& roots) {
  for (const auto& r : roots)
    if (r.path == scope) return {std::string(scope), {}};
  // The path of the first root a qname or label names, and in a graph of
  // several repositories the repositories where a root of that name lies at
  // that path: which of them comes first is only a matter of build order.
  auto chosen = [&](const std::vector<const ProjectInfo*>& named) {
    Scope s{named.front()->path, {}};
    if (tarv_graph::view::GraphView(graph).repo_ids().size() < 2) return s;
    for (const ProjectInfo* r : named)
      if (r->path == s.path) s.repo_ids.push_back(r->repo);
    std::sort(s.repo_ids.begin(), s.repo_ids.end());
    s.repo_ids.erase(std::unique(s.repo_ids.begin(), s.repo_ids.end()), s.repo_ids.end());
    return s;
  };
  std::vector<const ProjectInfo*> named;
  for (const auto& r : roots)
    if (r.qname == scope) named.push_back(&r);
  if (!named.empty()) {
    std::fprintf(stderr, "[scope] resolved qname '%.*s' -> %s\n", static_cast<int>(scope.size()), scope.data(),
                 named.front()->path.c_str());
    return chosen(named);
  }
  std::vector<const ProjectInfo*> labelled;
  for (const auto& r : roots)
    if (r.label == scope) labelled.push_back(&r);
  if (labelled.empty()) return {std::string(scope), {}};
  if (labelled.size() > 1) {
    std::string paths;
    for (const auto* r : labelled) {
      if (!paths.empty()) paths += ", ";
      paths += r->path;
    }
    std::fprintf(stderr, "[scope] ambiguous label '%.*s' matches %zu projects (%s); using %s\n",
                 static_cast<int>(scope.size()), scope.data(), labelled.size(), paths.c_str(),
                 labelled[0]->path.c_str());
  }
  std::fprintf(stderr, "[scope] resolved label '%.*s' -> %s\n", static_cast<int>(scope.size()), scope.data(),
               labelled[0]->path.c_str());
  return chosen(labelled);
}

std::string resolve_scope(const MergedGraph& graph, std::string_view scope) { return scope_of(graph, scope).path; }

std::string resolve_scope(const MergedGraph& graph, std::string_view scope, const std::vector<ProjectInfo>& roots) {
  return scope_of(graph, scope, roots).path;
}

bool in_repo(const Locator& locator, NodeId id, const Scope& scope) {
  if (scope.repo_ids.empty()) return true;
  const std::optional<uint32_t> gi = locator.graph_index(id);
  return gi && holds_repo(scope, tarv_graph::view::GraphView(locator.graph()).repo_of(*gi));
}

bool holds_repo(const Scope& scope, tarv_core::RepoId repo) {
  return scope.repo_ids.empty() || std::binary_search(scope.repo_ids.begin(), scope.repo_ids.end(), repo);
}

bool in_scope(const Locator& locator, NodeId id, std::string_view file, const Scope& scope) {
  return in_scope(file, scope.path) && in_repo(locator, id, scope);
}

bool in_scope(std::string_view file, std::string_view scope_path) {
  std::string_view f = strip_dot_slash(file);
  while (f.starts_with('/')) f.remove_prefix(1);
  std::string_view s = strip_dot_slash(scope_path);
  while (s.starts_with('/')) s.remove_prefix(1);
  while (s.ends_with('/')) s.remove_suffix(1);
  if (s.empty() || s == ".") return true;
  if (f == s) return true;
  return f.size() > s.size() && f.starts_with(s) && f[s.size()] == '/';
}

void log_scope(std::string_view surface, std::string_view scope_path, size_t before, size_t after,
               uint64_t unlocatable) {
  std::fprintf(stderr, "[scope] %.*s scope=%.*s: %zu -> %zu (unlocatable=%llu)\n", static_cast<int>(surface.size()),
               surface.data(), static_cast<int>(scope_path.size()), scope_path.data(), before, after,
               static_cast<unsigned long long>(unlocatable));
}

}  // namespace tarv_engine::answers
