#include "graph/src/moves.h"

#include <algorithm>
#include <array>
#include <set>

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "core/src/pool.h"
#include "core/src/unicode.h"

namespace tarv_graph::identity {

namespace nk = tarv_code_domain::node_kind;

std::string norm_path(std::string_view path) {
  std::string s(tarv_core::unicode::trim(path));
  std::replace(s.begin(), s.end(), '\\', '/');
  size_t start = 0;
  while (s.compare(start, 2, "./") == 0) start += 2;
  return s.substr(start);
}

namespace {

NodeTriples collect_triples(std::span<const types::RepoGraph> repos) {
  NodeTriples out;
  size_t nodes = 0;
  for (const types::RepoGraph& r : repos) nodes += r.nodes.size();
  out.reserve(nodes);
  for (const types::RepoGraph& r : repos)
    for (const tarv_core::Node& n : r.nodes) {
      auto q = r.nav.node_qnames.find(n.id);
      if (q == r.nav.node_qnames.end()) continue;
      auto k = r.nav.node_kinds.find(n.id);
      if (k == r.nav.node_kinds.end()) continue;
      out.emplace(r.repo, k->second, std::string_view(q.text()));
    }
  return out;
}

// The module the parent chain of `id` ends at, by the walk `place` makes
// (without the names it gathers); none where that walk cannot end at one.
std::optional<NodeId> enclosing_module(const types::RepoGraph& graph, NodeId id) {
  const auto& nav = graph.nav;
  const size_t budget = nav.parents.size() + 1;
  NodeId cur = id;
  for (size_t steps = 0;; ++steps) {
    auto k = nav.node_kinds.find(cur);
    if (k == nav.node_kinds.end()) return std::nullopt;
    if (k->second == nk::MODULE) return cur;
    if (steps >= budget) return std::nullopt;
    auto parent = nav.parents.find(cur);
    if (parent == nav.parents.end()) return std::nullopt;
    cur = parent->second;
  }
}

// Every node's triple and every placed module. With `gone_unless_in`, only
// the modules whose (repository, MODULE, qname) it lacks (and the nodes
// inside them) are placed, and the triples are left empty.
CollectedModules collect(std::span<const types::RepoGraph> repos, const NodeTriples* gone_unless_in) {
  CollectedModules out;
  std::map<std::pair<RepoId, NodeId>, ModuleInfo> modules;
  using Decl = std::tuple<std::pair<NodeKindId, std::string>, NodeId, std::string>;
  std::vector<std::pair<std::pair<RepoId, NodeId>, Decl>> pending;
  // With a filter, only the modules whose triple it lacks are placed, and
  // only the nodes inside them: placing and hashing every node of a large
  // graph costs far more than the few modules that moved.
  std::set<std::pair<RepoId, NodeId>> wanted;
  if (gone_unless_in)
    for (const types::RepoGraph& r : repos)
      for (const tarv_core::Node& n : r.nodes) {
        auto k = r.nav.node_kinds.find(n.id);
        if (k == r.nav.node_kinds.end() || k->second != nk::MODULE) continue;
        auto q = r.nav.node_qnames.find(n.id);
        if (q != r.nav.node_qnames.end() &&
            !gone_unless_in->contains(std::make_tuple(r.repo, nk::MODULE, std::string_view(q.text()))))
          wanted.emplace(r.repo, n.id);
      }
  if (gone_unless_in && wanted.empty()) return out;
  for (const types::RepoGraph& r : repos) {
    auto nodes = node_map(r.nodes);
    absl::flat_hash_set<NodeId> seen;
    for (const tarv_core::Node& n : r.nodes) {
      if (!seen.insert(n.id).second) continue;
      auto q = r.nav.node_qnames.find(n.id);
      auto k = r.nav.node_kinds.find(n.id);
      if (q == r.nav.node_qnames.end() || k == r.nav.node_kinds.end()) continue;
      if (!gone_unless_in) out.triples.emplace(r.repo, k->second, std::string_view(q.text()));
      if (gone_unless_in) {
        std::optional<NodeId> module = enclosing_module(r, n.id);
        if (!module || !wanted.contains({r.repo, *module})) continue;
      }
      // Only a module's own hash is kept.
      std::optional<Placement> p = place_in(r, nodes, n.id, k->second == nk::MODULE);
      if (!p) continue;
      if (k->second == nk::MODULE) {
        modules.try_emplace({r.repo, n.id}, ModuleInfo{std::string(q.text()), p->file, r.repo, n.id, p->content_hash, {}});
      } else {
        pending.push_back({{r.repo, p->module}, Decl{{k->second, p->scope_path}, n.id, std::string(q.text())}});
      }
    }
  }
  for (auto& [module, decl] : pending) {
    auto it = modules.find(module);
    if (it == modules.end()) continue;
    auto& [key, id, qname] = decl;
    it->second.declarations[key].emplace_back(id, std::move(qname));
  }
  for (auto& [key, info] : modules) out.modules.push_back(std::move(info));
  std::sort(out.modules.begin(), out.modules.end(), [](const ModuleInfo& a, const ModuleInfo& b) {
    return std::tie(a.repo, a.file, a.qname) < std::tie(b.repo, b.file, b.qname);
  });
  return out;
}

// Module indices by file, ascending.
using FileIndex = absl::flat_hash_map<std::string_view, std::vector<size_t>>;
FileIndex by_file(std::span<const ModuleInfo> modules) {
  FileIndex out;
  for (size_t i = 0; i < modules.size(); ++i) out[modules[i].file].push_back(i);
  return out;
}

// `unique` over the modules `candidates` names, for one repository.
std::optional<size_t> unique_in(std::span<const ModuleInfo> modules, const std::vector<bool>& paired,
                                std::span<const size_t> candidates, RepoId repo) {
  std::optional<size_t> found;
  for (size_t i : candidates) {
    if (paired[i] || modules[i].repo != repo) continue;
    if (found) return std::nullopt;
    found = i;
  }
  return found;
}

}  // namespace

CollectedModules collect_modules(std::span<const types::RepoGraph> repos) { return collect(repos, nullptr); }

std::map<std::pair<RepoId, std::string>, std::vector<size_t>> group(std::span<const ModuleInfo> modules,
                                                                    const std::vector<bool>& paired, MoveTier tier) {
  std::map<std::pair<RepoId, std::string>, std::vector<size_t>> out;
  for (size_t i = 0; i < modules.size(); ++i) {
    if (paired[i]) continue;
    const ModuleInfo& m = modules[i];
    if (tier == MoveTier::Identical) {
      if (m.content_hash == 0) continue;
      out[{m.repo, fmt::format("{}", m.content_hash)}].push_back(i);
    } else {
      out[{m.repo, std::string(base_name(m.file))}].push_back(i);
    }
  }
  return out;
}

std::optional<size_t> unique(std::span<const ModuleInfo> modules, const std::vector<bool>& paired,
                             const std::function<bool(const ModuleInfo&)>& condition) {
  std::optional<size_t> found;
  for (size_t i = 0; i < modules.size(); ++i) {
    if (paired[i] || !condition(modules[i])) continue;
    if (found) return std::nullopt;
    found = i;
  }
  return found;
}

MoveMap detect_moves_with(std::span<const types::RepoGraph> prior, std::span<const types::RepoGraph> current,
                          std::span<const std::pair<std::string, std::string>> declared_renames) {
  // Only the modules whose qname one side lacks can pair, so each side
  // places just those.
  CollectedModules before, after;
  {
    // Each side's triples on a thread of its own.
    const std::array<std::span<const types::RepoGraph>, 2> sides{prior, current};
    auto triples = tarv_core::pool::par_map_ordered(sides, [](std::span<const types::RepoGraph> s) { return collect_triples(s); });
    before.triples = std::move(triples[0]);
    after.triples = std::move(triples[1]);
  }
  before.modules = collect(prior, &after.triples).modules;
  after.modules = collect(current, &before.triples).modules;
  std::vector<ModuleInfo> vanished = std::move(before.modules), fresh = std::move(after.modules);
  std::vector<bool> v_paired(vanished.size()), n_paired(fresh.size());
  struct Pair {
    size_t v, n;
    MoveTier tier;
  };
  std::vector<Pair> pairs;
  auto pair = [&](size_t v, size_t n, MoveTier tier) {
    v_paired[v] = n_paired[n] = true;
    pairs.push_back({v, n, tier});
  };

  // Declared renames. Each rename looks its two paths up among the modules
  // of that file, so that renaming a whole tree costs one lookup per file
  // rather than a scan of every module per rename.
  std::vector<std::pair<std::string, std::string>> renames;
  for (const auto& [from, to] : declared_renames) renames.emplace_back(norm_path(from), norm_path(to));
  std::sort(renames.begin(), renames.end());
  renames.erase(std::unique(renames.begin(), renames.end()), renames.end());
  const auto vanished_at = by_file(vanished), fresh_at = by_file(fresh);
  const std::vector<size_t> none;
  auto at = [&](const FileIndex& index, const std::string& file) -> const std::vector<size_t>& {
    auto it = index.find(file);
    return it == index.end() ? none : it->second;
  };
  for (const auto& rename : renames) {
    const std::vector<size_t>& olds = at(vanished_at, rename.first);
    const std::vector<size_t>& news = at(fresh_at, rename.second);
    std::vector<RepoId> repos;
    for (size_t i : olds) repos.push_back(vanished[i].repo);
    std::sort(repos.begin(), repos.end());
    repos.erase(std::unique(repos.begin(), repos.end()), repos.end());
    for (RepoId repo : repos) {
      auto v = unique_in(vanished, v_paired, olds, repo);
      auto n = unique_in(fresh, n_paired, news, repo);
      if (v && n) pair(*v, *n, MoveTier::Declared);
    }
  }

  // Identical content.
  {
    auto old_groups = group(vanished, v_paired, MoveTier::Identical);
    auto new_groups = group(fresh, n_paired, MoveTier::Identical);
    for (const auto& [key, vs] : old_groups) {
      auto it = new_groups.find(key);
      if (vs.size() == 1 && it != new_groups.end() && it->second.size() == 1)
        pair(vs[0], it->second[0], MoveTier::Identical);
    }
  }

  // Same base name, most declarations kept.
  uint64_t rejected = 0;
  {
    auto old_groups = group(vanished, v_paired, MoveTier::SameName);
    auto new_groups = group(fresh, n_paired, MoveTier::SameName);
    for (const auto& [key, vs] : old_groups) {
      auto it = new_groups.find(key);
      if (vs.size() != 1 || it == new_groups.end() || it->second.size() != 1) continue;
      const ModuleInfo& v = vanished[vs[0]];
      const ModuleInfo& n = fresh[it->second[0]];
      size_t total = v.declarations.size(), kept = 0;
      for (const auto& [decl, list] : v.declarations) kept += n.declarations.contains(decl);
      if (total == 0 || kept == 0 || 2 * kept < total) {
        ++rejected;
        continue;
      }
      pair(vs[0], it->second[0], MoveTier::SameName);
    }
  }

  MoveMap out;
  out.rejected = rejected;
  for (const Pair& p : pairs) {
    const ModuleInfo& v = vanished[p.v];
    const ModuleInfo& n = fresh[p.n];
    out.files.push_back({v.file, n.file, p.tier});
    out.nodes.push_back({v.qname, n.qname, v.id, n.id, nk::MODULE, p.tier});
    for (const auto& [decl, olds] : v.declarations) {
      auto it = n.declarations.find(decl);
      if (olds.size() != 1 || it == n.declarations.end() || it->second.size() != 1) continue;
      const auto& [old_id, old_qname] = olds[0];
      const auto& [new_id, new_qname] = it->second[0];
      if (after.triples.contains(std::make_tuple(v.repo, decl.first, std::string_view(old_qname))) ||
          before.triples.contains(std::make_tuple(n.repo, decl.first, std::string_view(new_qname))))
        continue;
      out.nodes.push_back({old_qname, new_qname, old_id, new_id, decl.first, p.tier});
    }
  }
  std::sort(out.files.begin(), out.files.end());
  out.files.erase(std::unique(out.files.begin(), out.files.end()), out.files.end());
  std::sort(out.nodes.begin(), out.nodes.end(), [](const NodeMove& a, const NodeMove& b) {
    return std::tie(a.from_qname, a.kind, a.to_qname, a.from_id) < std::tie(b.from_qname, b.kind, b.to_qname, b.from_id);
  });

  uint64_t tiers[3] = {0, 0, 0};
  for (const FileMove& f : out.files) ++tiers[static_cast<size_t>(f.tier)];
  uint64_t prior_nodes = 0, current_nodes = 0;
  for (const types::RepoGraph& r : prior) prior_nodes += r.nodes.size();
  for (const types::RepoGraph& r : current) current_nodes += r.nodes.size();
  tarv_core::diag::linef("[moves] files={} (declared={} identical={} same-name={} rejected={}) nodes={} prior={} current={}",
                         out.files.size(), tiers[0], tiers[1], tiers[2], out.rejected, out.nodes.size(), prior_nodes,
                         current_nodes);
  return out;
}

}  // namespace tarv_graph::identity
