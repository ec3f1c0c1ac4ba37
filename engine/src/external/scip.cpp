// The confirming half of the SCIP pass: existing edges the index confirms
// get SCIP evidence and strong confidence, missing ones are added as cross
// edges, and name-only edges the index contradicts are reported.
#include "engine/src/external/scip.h"

#include <algorithm>
#include <functional>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "core/src/diag.h"
#include "engine/src/answers/tier.h"
#include "graph/src/view.h"

namespace tarv_engine::external::scip {

namespace cat = tarv_code_domain::edge_category;
namespace ev = tarv_code_domain::evidence;
using ev::Evidence;
using tarv_graph::merged::MergedGraph;
using tarv_graph::view::GraphView;
using tarv_graph::view::GraphWriter;
using tarv_graph::view::NodeRef;

bool is_heritage(EdgeCategoryId c) { return c == cat::INHERITS_FROM || c == cat::IMPLEMENTS; }

std::vector<NodeId> site_targets(const SiteRows& rows, EdgeCategoryId category, NodeId from) {
  std::vector<NodeId> out;
  rows.any([&](const SiteRow& r) {
    const bool speaks = is_heritage(category) ? r.heritage && r.from == from
                        : category == cat::CALLS ? !r.heritage && r.call
                                                  : !r.heritage;
    if (speaks) out.push_back(r.to);
    return false;
  });
  return out;
}

std::string qname_of(NodeId node, const MergedGraph& graph) {
  if (std::optional<std::string_view> q = GraphView(graph).qname_of(node)) return std::string(*q);
  return "#" + std::to_string(node.value);
}

namespace {

std::string_view family(std::string_view emitter) { return emitter.substr(0, emitter.find(':')); }

// Where an edge is: a repository graph's edge, a cross edge, or one added
// by this call; ordered in that sequence.
struct EdgePos {
  int variant = 0;  // 0 repository graph, 1 cross edges, 2 just added
  size_t graph = 0;
  size_t index = 0;
  friend auto operator<=>(const EdgePos&, const EdgePos&) = default;
};

struct NodeFacts {
  std::optional<ev::Location> position;
  std::optional<NodeKindId> kind;
};

using PairKey = std::pair<uint64_t, uint64_t>;

enum class Outcome { Confirmed, CategoryDiffers, Added };

class Confirm {
 public:
  Confirm(const MergedGraph& graph, std::string emitter, const absl::flat_hash_map<uint64_t, NodeFacts>& facts,
          const SiteIndex& sites, absl::flat_hash_map<PairKey, std::vector<std::pair<EdgeCategoryId, EdgePos>>>& pairs)
      : graph_(graph), emitter_(std::move(emitter)), facts_(facts), sites_(sites), pairs_(pairs) {}

  std::vector<std::pair<EdgePos, Evidence>> upgrades;
  std::vector<tarv_core::Edge> added;

  const tarv_core::Edge& edge_at(const EdgePos& p) const {
    if (p.variant == 0) return GraphView(graph_).edges_of(p.graph)[p.index];
    if (p.variant == 1) return GraphView(graph_).cross_edges()[p.index];
    return added[p.index];
  }

  Evidence settle(const Evidence& e, const tarv_core::Edge& edge) const {
    Evidence copy = e;
    if (copy.file) return copy;
    std::optional<NodeKindId> to_kind;
    std::optional<ev::Location> from_pos, to_pos;
    if (auto it = facts_.find(edge.to.value); it != facts_.end()) {
      to_kind = it->second.kind;
      to_pos = it->second.position;
    }
    if (auto it = facts_.find(edge.from.value); it != facts_.end()) from_pos = it->second.position;
    copy.fill(edge.category, to_kind, from_pos, to_pos);
    return copy;
  }

  const SiteRows* rows_at(const std::string& file, uint32_t row) const {
    auto f = sites_.find(file);
    if (f == sites_.end()) return nullptr;
    auto r = f->second.find(row);
    return r == f->second.end() ? nullptr : &r->second;
  }

  Outcome confirm_or_add(const Candidate& c, const std::function<bool(EdgeCategoryId)>& compatible, ScipReport& report) {
    auto& entries = pairs_[{c.from.value, c.to.value}];
    std::vector<EdgePos> same;
    bool has_same = false;
    for (const auto& [category, pos] : entries) {
      if (category != c.category) continue;
      has_same = true;
      if (pos.variant != 2) same.push_back(pos);
    }
    if (!has_same) {
      for (const auto& [category, pos] : entries)
        if (compatible(category)) return Outcome::CategoryDiffers;
      Evidence e{emitter_};
      e.rule = c.rule;
      e.at(c.file, c.line);
      tarv_core::Edge edge{c.from, c.to, c.category, tarv_core::Confidence::Strong, {}};
      edge = std::move(edge).with_cell(e.to_cell());
      added.push_back(std::move(edge));
      entries.emplace_back(c.category, EdgePos{2, 0, added.size() - 1});
      return Outcome::Added;
    }
    for (const EdgePos& pos : same) {
      const tarv_core::Edge& edge = edge_at(pos);
      std::optional<Evidence> old = Evidence::of(edge);
      if (!old) {
        ++report.confirmed_other;
        continue;
      }
      const std::string_view fam = family(old->emitter);
      if (fam != "graph" && fam != "extractor" && fam != "parser") {
        ++report.confirmed_other;
        continue;
      }
      const Evidence settled = settle(*old, edge);
      if (why::tier_of(&settled, edge).first == why::kFact) {
        ++report.confirmed_fact;
        continue;
      }
      std::string file = c.file;
      uint32_t line = c.line;
      if (settled.file && settled.line && settled.basis == ev::Basis::site) {
        const SiteRows* rows = rows_at(*settled.file, *settled.line);
        if (rows && rows->any([&](const SiteRow& r) { return agrees(r, edge); })) {
          file = *settled.file;
          line = *settled.line;
        }
      }
      Evidence up{emitter_};
      up.rule = "confirms:" + old->emitter + (old->rule ? "/" + *old->rule : std::string());
      up.at(file, line);
      upgrades.emplace_back(pos, std::move(up));
      ++report.upgraded;
    }
    return Outcome::Confirmed;
  }

  static bool agrees(const SiteRow& r, const tarv_core::Edge& edge) {
    if (edge.category == cat::CALLS) return !r.heritage && r.call && r.to == edge.to;
    if (is_heritage(edge.category)) return r.heritage && r.from == edge.from && r.to == edge.to;
    return !r.heritage && r.to == edge.to;
  }

 private:
  const MergedGraph& graph_;
  std::string emitter_;
  const absl::flat_hash_map<uint64_t, NodeFacts>& facts_;
  const SiteIndex& sites_;
  absl::flat_hash_map<PairKey, std::vector<std::pair<EdgeCategoryId, EdgePos>>>& pairs_;
};

struct Contradiction {
  std::string file;
  uint32_t row = 0;
  std::string message;
  friend auto operator<=>(const Contradiction&, const Contradiction&) = default;
};

std::vector<Contradiction> contradictions(const MergedGraph& graph, const RepoInputs& repo, const Binding& b,
                                          const Confirm& confirm) {
  std::vector<Contradiction> out;
  absl::flat_hash_set<uint64_t> bound;
  for (const auto& [s, bnd] : b.bindings) bound.insert(bnd.node.value);
  if (bound.empty()) return out;
  std::set<EdgePos> upgraded;
  for (const auto& u : confirm.upgrades) upgraded.insert(u.first);
  const GraphView view(graph);
  absl::flat_hash_set<uint64_t> repo_nodes;
  for (size_t gi = 0; gi < view.graph_count(); ++gi)
    if (view.repo_of(gi) == repo.repo)
      view.each_kind_in(gi, [&](NodeId id, NodeKindId) { repo_nodes.insert(id.value); });
  auto check = [&](const tarv_core::Edge& e, const EdgePos& pos) {
    if (e.category != cat::CALLS && e.category != cat::USES && !is_heritage(e.category)) return;
    if (!bound.contains(e.to.value) || upgraded.count(pos)) return;
    std::optional<Evidence> old = Evidence::of(e);
    if (!old) return;
    const Evidence s = confirm.settle(*old, e);
    if (why::tier_of(&s, e).first != why::kHeuristic || !s.file || !s.line || s.basis != ev::Basis::site) return;
    const SiteRows* rows = confirm.rows_at(*s.file, *s.line);
    if (!rows) return;
    const std::vector<NodeId> targets = site_targets(*rows, e.category, e.from);
    if (targets.empty() || std::find(targets.begin(), targets.end(), e.to) != targets.end()) return;
    out.push_back({*s.file, *s.line,
                   fmt::format("[scip] contradicts {} -[{} {}{}]-> {} at {}:{}; index says {}", qname_of(e.from, graph),
                               cat::name(e.category), s.emitter, s.rule ? "/" + *s.rule : std::string(),
                               qname_of(e.to, graph), *s.file, uint64_t{*s.line} + 1, qname_of(targets.front(), graph))});
  };
  for (size_t gi = 0; gi < view.graph_count(); ++gi) {
    if (view.repo_of(gi) != repo.repo) continue;
    const std::span<const tarv_core::Edge> edges = view.edges_of(gi);
    for (size_t ei = 0; ei < edges.size(); ++ei) check(edges[ei], EdgePos{0, gi, ei});
  }
  const std::span<const tarv_core::Edge> cross = view.cross_edges();
  for (size_t ei = 0; ei < cross.size(); ++ei)
    if (repo_nodes.contains(cross[ei].from.value)) check(cross[ei], EdgePos{1, 0, ei});
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::optional<ScipReport> scip_edges(MergedGraph& graph, const RepoInputs& repo) {
  std::optional<ScipSnapshot> snap = tarv_code_domain::snapshots::read_scip(repo.root);
  if (!snap) return std::nullopt;
  ScipReport report;
  const Binding b = bind(*snap, graph, repo, report);
  const std::string emitter = "scip:" + report.tool;

  absl::flat_hash_map<PairKey, std::vector<std::pair<EdgeCategoryId, EdgePos>>> pairs;
  for (const auto* m : {&b.references, &b.relationships})
    for (const auto& [key, c] : *m) pairs[{c.from.value, c.to.value}];
  GraphWriter writer(graph);
  const GraphView view = writer.view();
  for (size_t gi = 0; gi < view.graph_count(); ++gi) {
    if (view.repo_of(gi) != repo.repo) continue;
    const std::span<const tarv_core::Edge> edges = view.edges_of(gi);
    for (size_t ei = 0; ei < edges.size(); ++ei)
      if (auto it = pairs.find(PairKey{edges[ei].from.value, edges[ei].to.value}); it != pairs.end())
        it->second.emplace_back(edges[ei].category, EdgePos{0, gi, ei});
  }
  const std::span<const tarv_core::Edge> cross = view.cross_edges();
  for (size_t ei = 0; ei < cross.size(); ++ei) {
    const tarv_core::Edge& e = cross[ei];
    if (auto it = pairs.find(PairKey{e.from.value, e.to.value}); it != pairs.end())
      it->second.emplace_back(e.category, EdgePos{1, 0, ei});
  }
  absl::flat_hash_map<uint64_t, NodeFacts> facts;
  for (const NodeRef n : view.nodes()) {
    auto [it, fresh] = facts.try_emplace(n.id().value);
    if (!fresh) continue;
    it->second.position = ev::locate(n.cells());
    it->second.kind = n.kind();
  }

  Confirm confirm(graph, emitter, facts, b.sites, pairs);
  for (const auto& [key, c] : b.relationships) {
    switch (confirm.confirm_or_add(c, is_heritage, report)) {
      case Outcome::Added: ++(c.category == cat::IMPLEMENTS ? report.added_implements : report.added_inherits); break;
      case Outcome::CategoryDiffers: ++report.category_differs; break;
      case Outcome::Confirmed: break;
    }
  }
  for (const auto& [key, c] : b.references) {
    switch (confirm.confirm_or_add(c, [](EdgeCategoryId) { return true; }, report)) {
      case Outcome::Added: ++(c.category == cat::CALLS ? report.calls : report.uses); break;
      case Outcome::CategoryDiffers: ++report.category_differs; break;
      case Outcome::Confirmed: ++report.confirmed; break;
    }
  }
  report.added = report.calls + report.uses;
  const std::vector<Contradiction> found = contradictions(graph, repo, b, confirm);
  report.contradicted = found.size();

  std::vector<std::pair<EdgePos, Evidence>> upgrades = confirm.upgrades;
  std::stable_sort(upgrades.begin(), upgrades.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [pos, e] : upgrades) {
    tarv_core::Edge& edge = writer.edge_list(pos.variant == 0 ? std::optional(pos.graph) : std::nullopt)[pos.index];
    ev::attach(edge.cells, e);
    edge.confidence = tarv_core::Confidence::Strong;
  }
  const bool changed = !upgrades.empty() || !confirm.added.empty();
  writer.append_cross_edges(std::move(confirm.added));
  if (changed) writer.invalidate();

  tarv_core::diag::linef(
      "[scip] ingest repo={} tool={} documents={} stale={} defs={} bound={} unbound={} ambiguous={} refs={} imports={} "
      "unowned={} added={} (calls={} uses={}) confirmed={} category_differs={} self_refs={}",
      repo.label, report.tool, report.documents, report.stale, report.defs, report.bound, report.unbound,
      report.ambiguous, report.refs, report.imports, report.unowned, report.added, report.calls, report.uses,
      report.confirmed, report.category_differs, report.self_refs);
  tarv_core::diag::linef(
      "[scip] confirm repo={} upgraded={} confirmed_fact={} confirmed_other={} relationships={} added_implements={} "
      "added_inherits={} contradicted={} other_kinds={}",
      repo.label, report.upgraded, report.confirmed_fact, report.confirmed_other, report.relationships,
      report.added_implements, report.added_inherits, report.contradicted, report.other_kinds);
  for (size_t i = 0; i < found.size() && i < kMaxContradictionLines; ++i) tarv_core::diag::line(found[i].message);
  return report;
}

}  // namespace tarv_engine::external::scip
