#include "graph/src/resolvers/db.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/naming/cross_service.h"
#include "code-domain/src/naming/data_entity.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/diag.h"
#include "graph/src/resolvers/nodes_by_kind.h"

namespace tarv_graph::resolvers {

namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
using tarv_code_domain::evidence::Evidence;
using tarv_core::ascii::is_digit;
using tarv_core::ascii::is_lower;
using tarv_core::ascii::is_upper;

// Repositories a folded name or a data source may span before it is too
// common to say anything.
constexpr size_t kMaxEntityRepos = 12;
constexpr size_t kMaxSourceRepos = 8;

size_t distinct_repos(std::span<const PairMember> members) {
  absl::flat_hash_set<uint64_t> repos;
  for (const auto& m : members) repos.insert(m.repo.value);
  return repos.size();
}

void sort_by_ends(std::vector<tarv_core::Edge>& edges) {
  std::stable_sort(edges.begin(), edges.end(), [](const tarv_core::Edge& a, const tarv_core::Edge& b) {
    return std::pair(a.from.value, a.to.value) < std::pair(b.from.value, b.to.value);
  });
}

void append(ResolverOutput& out, std::vector<tarv_core::Edge>& edges) {
  out.edges.insert(out.edges.end(), std::make_move_iterator(edges.begin()), std::make_move_iterator(edges.end()));
}

Evidence rule_evidence(std::string_view rule) { return Evidence("resolver:db").with_rule(rule); }

// A bucket: the qname groups of one (flavor, canonical name), by qname.
using Bucket = std::map<std::string_view, std::vector<PairMember>>;
using BucketKey = std::pair<std::string, std::string>;

}  // namespace

std::string singularise(std::string_view w) {
  auto ends = [&](std::string_view s) { return w.ends_with(s); };
  if (w.size() > 3 && ends("ies")) return std::string(w.substr(0, w.size() - 3)) + "y";
  if ((w.size() >= 4 && (ends("sses") || ends("shes") || ends("ches"))) || ends("xes") || ends("zes"))
    return std::string(w.substr(0, w.size() - 2));
  if (w.size() >= 2 && w.back() == 's') {
    char before = w[w.size() - 2];
    if (tarv_core::ascii::is_alpha(before) && before != 'i' && before != 's' && before != 'u')
      return std::string(w.substr(0, w.size() - 1));
  }
  return std::string(w);
}

std::string canonical_entity_name(std::string_view name) {
  std::string_view last = name;
  if (size_t dot = last.rfind('.'); dot != std::string_view::npos) last = last.substr(dot + 1);
  auto is_wrap = [](char c) { return c == '"' || c == '\'' || c == '`' || c == '[' || c == ']'; };
  while (!last.empty() && is_wrap(last.front())) last.remove_prefix(1);
  while (!last.empty() && is_wrap(last.back())) last.remove_suffix(1);
  if (last.empty()) return std::string(name);
  std::string out;
  out.reserve(last.size() + 4);
  for (size_t i = 0; i < last.size(); ++i) {
    char c = last[i];
    if (c == '-') {
      out.push_back('_');
      continue;
    }
    if (i > 0 && is_upper(c)) {
      char prev = last[i - 1];
      bool next_lower = i + 1 < last.size() && is_lower(last[i + 1]);
      if (is_lower(prev) || is_digit(prev) || (is_upper(prev) && next_lower)) out.push_back('_');
    }
    out.push_back(c);
  }
  out = tarv_core::ascii::lower(out);
  size_t us = out.rfind('_');
  if (us == std::string::npos) return singularise(out);
  return out.substr(0, us + 1) + singularise(std::string_view(out).substr(us + 1));
}

void DbResolver::collect(const merged::MergedGraph& graph, ResolverOutput& out) const {
  const view::GraphView view(graph);
  const auto kinds = nodes_by_kind(graph);
  namespace naming = tarv_code_domain::naming;
  RuleTally tally("db", std::array<std::string_view, 3>{"entity", "entity_fold", "provider"});

  // Entity pass.
  absl::flat_hash_map<std::string_view, std::vector<PairMember>> exact;
  std::vector<std::string_view> exact_order;
  std::map<BucketKey, Bucket> buckets;
  std::set<BucketKey> prefixless;
  uint64_t entities = 0, table_cells = 0;
  for (size_t r = 0; r < view.graph_count(); ++r) {
    for (uint32_t at : kinds->positions(r, nk::DATA_ENTITY)) {
      const view::NodeRef node = view.node_at(r, at);
      const std::optional<std::string_view> q = node.qname_if();
      if (!q) continue;
      std::string_view qname = *q;
      ++entities;
      PairMember member{node.id(), view.repo_of(r), node.confidence()};
      auto [it, fresh] = exact.try_emplace(qname);
      if (fresh) exact_order.push_back(qname);
      it->second.push_back(member);

      std::string_view flavor = "sql", name = qname;
      bool prefixed = qname.starts_with(naming::kDataEntityPrefix);
      if (prefixed) {
        std::string_view rest = qname.substr(naming::kDataEntityPrefix.size());
        size_t colon = rest.find(':');
        if (colon == std::string_view::npos) {
          name = rest;
        } else {
          flavor = rest.substr(0, colon);
          name = rest.substr(colon + 1);
        }
      }
      std::optional<std::string> table = tarv_code_domain::data_entity::table_of(node.cells());
      if (table) {
        ++table_cells;
        name = *table;
      }
      BucketKey key{std::string(flavor), canonical_entity_name(name)};
      if (!prefixed) prefixless.insert(key);
      buckets[key][qname].push_back(member);
    }
  }
  std::vector<tarv_core::Edge> edges;
  uint64_t exact_paired = 0, folded_paired = 0, entity_fanout = 0;
  const Evidence entity = rule_evidence("entity");
  for (std::string_view qname : exact_order) {
    const auto& members = exact[qname];
    if (members.size() < 2) continue;
    exact_paired += emit_cross_repo_pairs(members, ec::SHARES_DATA_ENTITY, std::nullopt, entity, edges);
  }
  const tarv_core::Cell fold_cell = rule_evidence("entity_fold").to_cell();
  LinkedPairs folded;
  for (const auto& [key, bucket] : buckets) {
    if (bucket.size() < 2) continue;
    absl::flat_hash_set<uint64_t> repos;
    for (const auto& [qname, members] : bucket)
      for (const auto& m : members) repos.insert(m.repo.value);
    if (repos.size() < 2) continue;
    if (repos.size() > kMaxEntityRepos) {
      ++entity_fanout;
      continue;
    }
    for (auto a = bucket.begin(); a != bucket.end(); ++a)
      for (auto b = std::next(a); b != bucket.end(); ++b)
        for (const auto& x : a->second)
          for (const auto& y : b->second) {
            if (x.repo == y.repo || !folded.insert({x.id, y.id}).second) continue;
            edges.push_back(
                tarv_core::Edge{x.id, y.id, ec::SHARES_DATA_ENTITY, Confidence::Weak, {}}.with_cell(fold_cell));
            ++folded_paired;
          }
  }
  sort_by_ends(edges);
  if (entities != 0)
    out.linef("[db-entity] buckets={} exact_paired={} folded_paired={} skipped_fanout={} prefixless={} table_cells={}",
              buckets.size(), exact_paired, folded_paired, entity_fanout, prefixless.size(), table_cells);
  append(out, edges);
  for (uint64_t i = 0; i < exact_paired; ++i) tally.cell("entity");
  for (uint64_t i = 0; i < folded_paired; ++i) tally.cell("entity_fold");

  // Source pass.
  QnameGroups sources;
  for (size_t r = 0; r < view.graph_count(); ++r) {
    // The source kinds' nodes, in node order.
    std::vector<uint32_t> at_sources;
    for (tarv_core::NodeKindId kind : {nk::DATABASE, nk::CACHE, nk::BLOB_STORE, nk::SEARCH_INDEX, nk::EMAIL_SERVICE}) {
      std::span<const uint32_t> at = kinds->positions(r, kind);
      at_sources.insert(at_sources.end(), at.begin(), at.end());
    }
    std::sort(at_sources.begin(), at_sources.end());
    for (uint32_t at : at_sources) sources.add(view, r, at);
  }
  edges.clear();
  uint64_t providers = 0, paired = 0, source_fanout = 0;
  const Evidence provider = rule_evidence("provider");
  for (std::string_view qname : sources.order) {
    const auto& members = sources.members[qname];
    if (members.size() < 2) continue;
    size_t repos = distinct_repos(members);
    if (repos < 2) continue;
    if (repos > kMaxSourceRepos) {
      ++source_fanout;
      continue;
    }
    ++providers;
    paired += emit_cross_repo_pairs(members, ec::SHARES_DATA_SOURCE, Confidence::Weak, provider, edges);
  }
  sort_by_ends(edges);
  if (providers != 0 || source_fanout != 0)
    out.linef("[db-source] providers={} paired={} skipped_fanout={}", providers, paired, source_fanout);
  append(out, edges);
  for (uint64_t i = 0; i < paired; ++i) tally.cell("provider");
  tally.report(out);
}

}  // namespace tarv_graph::resolvers
