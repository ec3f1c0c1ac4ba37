#include "graph/src/resolvers/process_closure.h"

#include <deque>
#include <utility>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/origin.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/cross_service.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "graph/src/position.h"
#include "graph/src/resolvers/host.h"

namespace tarv_graph::resolvers {

namespace {

namespace nk = tarv_code_domain::node_kind;

std::optional<std::string_view> ecosystem_of_manifest(std::string_view manifest) {
  size_t slash = manifest.rfind('/');
  std::string_view file = slash == std::string_view::npos ? manifest : manifest.substr(slash + 1);
  if (file == "package.json") return "npm";
  if (file == "Cargo.toml") return "cargo";
  if (file == "go.mod") return "gomod";
  if (file == "setup.py" || file == "setup.cfg" || file == "pyproject.toml") return "pypi";
  if (file == "Gemfile") return "rubygems";
  if (file == "composer.json") return "composer";
  return std::nullopt;
}

bool is_dep_ecosystem(std::string_view e) {
  return tarv_core::ascii::is_one_of(e, {"npm", "pypi", "cargo", "gomod", "rubygems", "composer"});
}

std::string manifest_module_qname(std::string_view manifest) {
  std::string out;
  for (char c : manifest) {
    if (c == '/')
      out += "::";
    else
      out.push_back(c);
  }
  return out;
}

}  // namespace

std::string dep_name_key(std::string_view ecosystem, std::string_view name) {
  if (ecosystem != "pypi") return std::string(name);
  std::string out;
  bool in_run = false;
  for (char c : name) {
    if (c == '-' || c == '_' || c == '.') {
      if (!in_run) out.push_back('-');
      in_run = true;
      continue;
    }
    in_run = false;
    out.push_back(tarv_core::ascii::lower(c));
  }
  return out;
}

ProcessClosure ProcessClosure::build(const view::GraphsView& view) {
  // A repository is built as several graphs (one per language group, the
  // documents, ...): its projects, manifests and dependency edges may sit in
  // different ones, so everything is gathered per repository id.
  struct RepoMaps {
    std::vector<size_t> graphs;
    std::map<std::pair<std::string, std::string>, std::set<std::string>> declared;
    std::map<std::string, std::string, std::less<>> manifests;
  };
  std::map<uint64_t, RepoMaps> by_repo;
  for (size_t gi = 0; gi < view.graph_count(); ++gi) {
    RepoMaps& maps = by_repo[view.repo_of(gi).value];
    maps.graphs.push_back(gi);
    for (const view::NodeRef node : view.nodes_of(gi)) {
      if (view.kind_in(gi, node.id()) != nk::PROJECT) continue;
      const tarv_core::Cell* cell = nullptr;
      for (const auto& c : node.cells())
        if (c.cell_type == tarv_code_domain::cell_type::ORIGIN && c.payload.is_json()) {
          cell = &c;
          break;
        }
      if (cell == nullptr) continue;
      auto origin = tarv_code_domain::cells::read<tarv_code_domain::cells::Origin>(*cell);
      if (!origin) continue;
      const std::string* dir = origin->get("path");
      if (!dir || dir->empty() || *dir == ".") continue;
      const std::string* manifest = origin->get("manifest");
      if (!manifest) continue;
      // Projects are known by the owner text qnames carry, which escapes
      // blanks and "%".
      const std::string path = host::owner_spelling(*dir);
      auto ecosystem = ecosystem_of_manifest(*manifest);
      const std::string* label = origin->get("label");
      if (ecosystem && label)
        maps.declared[{std::string(*ecosystem), dep_name_key(*ecosystem, *label)}].insert(path);
      maps.manifests[manifest_module_qname(*manifest)] = path;
    }
  }

  ProcessClosure closure;
  for (const auto& repo_entry : by_repo) {
    const auto& repo_id = repo_entry.first;
    const auto& maps = repo_entry.second;
    if (maps.declared.empty() || maps.manifests.empty()) continue;
    // A fact of a node, from the edge's own graph first, else from another
    // graph of the repository.
    auto fact = [&](size_t own, auto lookup, tarv_core::NodeId id) -> decltype(lookup(own, id)) {
      if (auto found = lookup(own, id)) return found;
      for (size_t g : maps.graphs) {
        if (g == own) continue;
        if (auto found = lookup(g, id)) return found;
      }
      return std::nullopt;
    };
    auto kind_in = [&](size_t g, tarv_core::NodeId id) { return view.kind_in(g, id); };
    auto qname_in = [&](size_t g, tarv_core::NodeId id) { return view.qname_in(g, id); };
    std::map<std::string, std::set<std::string>> direct;
    for (size_t graph : maps.graphs) {
      for (const auto& edge : view.edges_of(graph)) {
        if (edge.category != tarv_code_domain::edge_category::DEPENDS_ON) continue;
        const auto tk = fact(graph, kind_in, edge.to);
        if (!tk || *tk != nk::PACKAGE_DEP) continue;
        const auto tq = fact(graph, qname_in, edge.to);
        if (!tq || !tq->starts_with(tarv_code_domain::naming::kPackageDepPrefix)) continue;
        std::string_view rest = tq->substr(tarv_code_domain::naming::kPackageDepPrefix.size());
        size_t colon = rest.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view ecosystem = rest.substr(0, colon);
        if (!is_dep_ecosystem(ecosystem)) continue;
        auto d = maps.declared.find({std::string(ecosystem), dep_name_key(ecosystem, rest.substr(colon + 1))});
        if (d == maps.declared.end()) continue;
        const auto sq = fact(graph, qname_in, edge.from);
        if (!sq) continue;
        auto m = maps.manifests.find(*sq);
        if (m == maps.manifests.end()) continue;
        const std::string& dependent = m->second;
        for (const auto& dep : d->second)
          if (dep != dependent) direct[dependent].insert(dep);
      }
    }
    if (direct.empty()) continue;

    auto& sets = closure.pulled_in_by[repo_id];
    for (const auto& [project, deps] : direct) {
      std::set<std::string> visited{project};
      std::deque<std::string> queue{project};
      while (!queue.empty()) {
        std::string v = std::move(queue.front());
        queue.pop_front();
        sets[v].insert(project);
        auto next = direct.find(v);
        if (next == direct.end()) continue;
        for (const auto& w : next->second)
          if (visited.insert(w).second) queue.push_back(w);
      }
    }
  }
  return closure;
}

bool ProcessClosure::shares_process(tarv_core::RepoId repo, std::string_view a, std::string_view b) const {
  auto r = pulled_in_by.find(repo.value);
  if (r == pulled_in_by.end()) return false;
  auto sa = r->second.find(std::string(a));
  auto sb = r->second.find(std::string(b));
  if (sa == r->second.end() || sb == r->second.end()) return false;
  for (const auto& p : sa->second)
    if (sb->second.contains(p)) return true;
  return false;
}

bool LazyProcess::shares_process(tarv_core::RepoId repo, std::string_view a, std::string_view b) {
  if (!closure_) closure_ = ProcessClosure::build(view_);
  return closure_->shares_process(repo, a, b);
}

}  // namespace tarv_graph::resolvers
