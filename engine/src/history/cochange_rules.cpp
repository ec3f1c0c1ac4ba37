// Co-change rules: query normalisation, the pairwise and multi-file passes
// and the pool that keeps one best rule per suggested file.
#include <algorithm>
#include <tuple>
#include <set>
#include <system_error>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/position.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/rel_path.h"
#include "core/src/unicode.h"
#include "engine/src/external/signals.h"
#include "engine/src/history/cochange.h"
#include "graph/src/view.h"

namespace tarv_engine::cochange {

namespace {

namespace cells = tarv_code_domain::cells;
namespace fs = std::filesystem;

using tarv_graph::view::NodeRef;

bool is_module(const NodeRef& n) { return n.kind() == tarv_code_domain::node_kind::MODULE; }

// The non-empty file of a node's first POSITION cell.
std::optional<std::string> module_file(const NodeRef& n) {
  const tarv_core::Cell* c = n.cell(tarv_code_domain::cell_type::POSITION);
  if (!c || c->payload.is_bytes()) return std::nullopt;
  auto file = cells::position_file(*c);
  if (!file || file->empty()) return std::nullopt;
  return file;
}

// (repository, file) -> MODULE id, the smaller id winning a shared key.
std::map<RuleKey, NodeId> module_ids(const MergedGraph& graph) {
  std::map<RuleKey, NodeId> out;
  const tarv_graph::view::GraphView view(graph);
  for (const NodeRef n : view.nodes()) {
    if (!is_module(n)) continue;
    auto file = module_file(n);
    if (!file) continue;
    auto [it, fresh] = out.try_emplace({view.repo_of(n.graph()), *file}, n.id());
    if (!fresh && n.id() < it->second) it->second = n.id();
  }
  return out;
}

// A regular file (links followed) at root/path; only for paths that stay
// inside the root.
bool regular_file_under(const fs::path& root, const std::string& path) {
  if (!tarv_core::rel_path::is_confined(path)) return false;
  std::error_code ec;
  return fs::is_regular_file(root / path, ec);
}

bool antecedent_less(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

uint32_t confidence_permille(uint32_t support, uint32_t antecedent_commits) {
  if (antecedent_commits == 0) return 0;
  uint64_t p = uint64_t{support} * 1000 / antecedent_commits;
  return static_cast<uint32_t>(std::min<uint64_t>(p, 1000));
}

std::vector<std::string> normalise(const std::vector<std::string>& files) {
  std::set<std::string> out;
  for (const std::string& f : files) {
    std::string_view s = tarv_core::unicode::trim(f);
    while (s.starts_with("./")) s.remove_prefix(2);
    if (!s.empty()) out.emplace(s);
  }
  return {out.begin(), out.end()};
}

absl::flat_hash_map<NodeId, Antecedent> query_modules(const MergedGraph& graph, const std::vector<std::string>& query,
                                                      Rules& rules) {
  std::set<std::string, std::less<>> wanted(query.begin(), query.end());
  std::map<RuleKey, NodeRef> kept;
  const tarv_graph::view::GraphView view(graph);
  for (const NodeRef n : view.nodes()) {
    if (!is_module(n)) continue;
    auto file = module_file(n);
    if (!file || !wanted.contains(*file)) continue;
    auto [it, fresh] = kept.try_emplace({view.repo_of(n.graph()), *file}, n);
    if (!fresh && n.id() < it->second.id()) it->second = n;
  }
  absl::flat_hash_map<NodeId, Antecedent> out;
  std::set<std::string> mapped;
  for (const auto& [key, node] : kept) {
    Antecedent a;
    a.file = key.second;
    a.repo = key.first;
    if (auto churn = external::signals::module_churn(node.cells())) {
      a.churn_known = true;
      a.commits = churn->commits;
    }
    mapped.insert(key.second);
    out.try_emplace(node.id(), std::move(a));
  }
  rules.mapped = mapped.size();
  for (const std::string& q : query)
    if (!mapped.contains(q)) rules.unmapped.push_back(q);
  return out;
}

Rules pairwise_rules(const MergedGraph& graph, const std::vector<std::string>& query,
                     uint32_t min_confidence_permille, uint32_t min_support) {
  Rules rules;
  auto modules = query_modules(graph, query, rules);
  std::set<std::string, std::less<>> query_set(query.begin(), query.end());
  for (const tarv_core::Edge& e : graph.all_edges()) {
    if (e.category != tarv_code_domain::edge_category::CO_CHANGES) continue;
    rules.has_history_edges = true;
    for (auto [a_id, o_id] : {std::pair{e.from, e.to}, std::pair{e.to, e.from}}) {
      auto a = modules.find(a_id);
      if (a == modules.end() || modules.contains(o_id)) continue;
      if (!rules.links) rules.links = FileLinks::build(graph);
      const auto& node_files = rules.links->node_files;
      auto o = node_files.find(o_id);
      if (o == node_files.end() || o->second.second.empty() || o->second.first != a->second.repo) continue;
      const std::string& file = o->second.second.front();
      if (query_set.contains(file)) continue;
      auto counts = external::signals::pair_counts(e.cells);
      ++rules.candidates;
      if (!counts || !a->second.churn_known || a->second.commits == 0) continue;
      Rule r;
      r.module = o_id;
      r.file = file;
      r.antecedent = {a->second.file};
      r.repo = o->second.first;
      r.support = counts->cochanges;
      r.antecedent_commits = a->second.commits;
      r.confidence_permille = confidence_permille(r.support, r.antecedent_commits);
      if (r.support < min_support || r.confidence_permille < min_confidence_permille) continue;
      keep_best(rules.best, std::move(r));
    }
  }
  return rules;
}

std::vector<std::vector<size_t>> antecedents(size_t n) {
  std::vector<std::vector<size_t>> sets;
  if (n < 2) return sets;
  std::vector<size_t> all(n);
  for (size_t i = 0; i < n; ++i) all[i] = i;
  sets.push_back(all);
  if (n >= 3 && n <= 8)
    for (size_t skip = 0; skip < n; ++skip) {
      std::vector<size_t> s;
      for (size_t i = 0; i < n; ++i)
        if (i != skip) s.push_back(i);
      sets.push_back(std::move(s));
    }
  return sets;
}

MultiStats multi_rules(const MergedGraph& graph, const std::map<RepoId, std::string>& roots,
                       const std::vector<std::string>& query, uint32_t min_confidence_permille, uint32_t min_support,
                       Rules& rules, const history_signals::HistorySource& source) {
  MultiStats stats;
  std::optional<std::map<RuleKey, NodeId>> modules;
  for (const auto& [repo, root_text] : roots) {
    const fs::path root(root_text);
    auto transactions = source(root);
    if (!transactions) continue;
    ++stats.snapshots;
    std::set<std::string, std::less<>> history_files;
    for (const auto& t : *transactions) history_files.insert(t.begin(), t.end());
    std::vector<std::string> usable;
    for (const std::string& q : query)
      if (history_files.contains(q) || regular_file_under(root, q)) usable.push_back(q);
    if (usable.empty()) continue;
    std::vector<const history_signals::Transaction*> scanned;
    for (const auto& t : *transactions)
      if (t.size() <= history_signals::kMaxCountedFiles) scanned.push_back(&t);
    stats.commits_scanned += scanned.size();
    const std::set<std::string, std::less<>> usable_set(usable.begin(), usable.end());
    auto sets = antecedents(usable.size());
    stats.antecedents += sets.size();
    for (const auto& set : sets) {
      std::vector<std::string> files;
      for (size_t i : set) files.push_back(usable[i]);
      std::map<std::string, uint32_t> counts;
      uint64_t supporting = 0;
      for (const auto* t : scanned) {
        bool all = std::all_of(files.begin(), files.end(), [&](const std::string& f) { return t->contains(f); });
        if (!all) continue;
        ++supporting;
        for (const std::string& p : *t)
          if (!usable_set.contains(p)) {
            uint32_t& c = counts[p];
            if (c < UINT32_MAX) ++c;
          }
      }
      if (supporting == 0) continue;
      rules.candidates += counts.size();
      const uint32_t antecedent_commits = static_cast<uint32_t>(std::min<uint64_t>(supporting, UINT32_MAX));
      if (antecedent_commits < min_support) continue;
      for (const auto& [p, support] : counts) {
        const uint32_t permille = confidence_permille(support, antecedent_commits);
        if (support < min_support || permille < min_confidence_permille || !regular_file_under(root, p)) continue;
        if (!modules) modules = module_ids(graph);
        Rule r;
        if (auto it = modules->find({repo, p}); it != modules->end()) r.module = it->second;
        r.file = p;
        r.antecedent = files;
        r.repo = repo;
        r.support = support;
        r.antecedent_commits = antecedent_commits;
        r.confidence_permille = permille;
        keep_best(rules.best, std::move(r));
      }
    }
  }
  return stats;
}

void keep_best(std::map<RuleKey, Rule>& best, Rule rule) {
  RuleKey key{rule.repo, rule.file};
  auto it = best.find(key);
  if (it == best.end()) {
    best.emplace(std::move(key), std::move(rule));
    return;
  }
  const Rule& held = it->second;
  auto rank = [](const Rule& r) {
    return std::tuple(r.confidence_permille, r.support, r.antecedent.size());
  };
  bool better = rank(rule) > rank(held) ||
                (rank(rule) == rank(held) && antecedent_less(rule.antecedent, held.antecedent));
  if (better) it->second = std::move(rule);
}

}  // namespace tarv_engine::cochange
