#include "engine/src/structure/patterns_rev.h"

#include <filesystem>
#include <set>
#include <tuple>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "code-domain/src/cell_type.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "engine/src/build/cache.h"
#include "engine/src/build/driver.h"
#include "engine/src/history/git_rev.h"

namespace tarv_engine::patterns {

using tarv_graph::merged::MergedGraph;

namespace {

// The cells that say what a node is, position left out: a node whose lines
// merely shifted is not changed.
std::vector<const tarv_core::Cell*> identity_cells(const tarv_core::Node& n) {
  std::vector<const tarv_core::Cell*> out;
  for (const tarv_core::Cell& c : n.cells)
    if (c.cell_type != tarv_code_domain::cell_type::POSITION) out.push_back(&c);
  return out;
}

bool same_cells(const tarv_core::Node& a, const tarv_core::Node& b) {
  auto x = identity_cells(a), y = identity_cells(b);
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i)
    if (!(*x[i] == *y[i])) return false;
  return true;
}

}  // namespace

PatternDelta delta_between(const MergedGraph& base, const MergedGraph& work) {
  absl::flat_hash_map<tarv_core::NodeId, const tarv_core::Node*> before;
  for (const auto& g : base.repos)
    for (const tarv_core::Node& n : g.nodes) before.try_emplace(n.id, &n);
  PatternDelta out;
  absl::flat_hash_set<tarv_core::NodeId> seen;
  for (const auto& g : work.repos)
    for (const tarv_core::Node& n : g.nodes) {
      if (!seen.insert(n.id).second) continue;
      auto it = before.find(n.id);
      if (it == before.end())
        out.added.push_back(n.id);
      else if (!same_cells(*it->second, n))
        out.modified.push_back(n.id);
    }
  using Key = std::tuple<tarv_core::NodeId, tarv_core::NodeId, tarv_core::EdgeCategoryId>;
  absl::flat_hash_set<Key> old_edges;
  for (const tarv_core::Edge& e : base.all_edges()) old_edges.insert(Key{e.from, e.to, e.category});
  absl::flat_hash_set<Key> listed;
  for (const tarv_core::Edge& e : work.all_edges()) {
    Key k{e.from, e.to, e.category};
    if (!old_edges.contains(k) && listed.insert(k).second) out.added_edges.push_back(k);
  }
  return out;
}

std::variant<PatternReport, std::string> patterns_vs_rev(std::string_view repo_path, std::string_view base,
                                                         const PatternOptions& options) {
  std::error_code ec;
  std::filesystem::path repo{std::string(repo_path)};
  if (!std::filesystem::is_directory(repo, ec)) return "not a directory: " + std::string(repo_path);
  auto rev = git_rev::resolve_rev(repo, base);
  if (!rev) return rev.error().message;

  cache::ParseCache cache = cache::ParseCache::load(repo_path);
  build::BuildOutcome work = build::generate_one_inner(repo_path, repo_path, &cache, build::BuildOptions{});
  if (auto* err = std::get_if<std::string>(&work)) return *err;
  if (auto err = cache.save_changed(repo_path))
    tarv_core::diag::linef("[incremental] {}: warning: failed to save parse cache: {}", repo_path, *err);

  auto tree = git_rev::materialize_rev(repo, *rev);
  if (!tree) return tree.error().message;
  std::string tree_path = tree->root.path().string();
  if (!tarv_core::unicode::is_valid_utf8(tree_path)) return "temp dir is not valid UTF-8: " + tree_path;
  build::BuildOutcome old = build::generate_one_inner(repo_path, tree_path, &cache, build::BuildOptions{});
  if (auto* err = std::get_if<std::string>(&old)) return *err;

  const build::GenerateResult& now = std::get<build::GenerateResult>(work);
  PatternDelta delta = delta_between(std::get<build::GenerateResult>(old).graph, now.graph);
  tarv_core::diag::linef("[delta] base={} added={} modified={} added_edges={}", rev->name, delta.added.size(),
                         delta.modified.size(), delta.added_edges.size());
  return pattern_conformance_delta(now.graph, now.labels, delta, options);
}

}  // namespace tarv_engine::patterns
