// The declared rules on both sides of a change: the complete rule index of
// one side, and the comparison that classes violations as new or resolved.
#include <algorithm>
#include <map>
#include <string_view>
#include <tuple>

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "activation/src/algo/adjacency.h"
#include "activation/src/algo/category_set.h"
#include "activation/src/algo/cycles.h"
#include "code-domain/src/edge_category.h"
#include "engine/src/history/review.h"
#include "engine/src/structure/module_imports.h"

namespace tarv_engine::review {

namespace ec = tarv_code_domain::edge_category;
namespace algo = tarv_activation::algo;
using Kind = tarv_code_domain::external_inputs::ConstraintKind;

namespace {

// The kept edges of one no_cycle rule: their ends in first-seen order and
// copies without cells.
struct Sub {
  std::vector<NodeId> nodes;
  std::vector<tarv_core::Edge> edge_list;
  absl::flat_hash_set<NodeId> seen;

  void take(const tarv_core::Edge& e) {
    for (NodeId n : {e.from, e.to})
      if (seen.insert(n).second) nodes.push_back(n);
    edge_list.push_back(tarv_core::Edge{e.from, e.to, e.category, e.confidence, {}});
  }
  std::vector<NodeId> node_ids() const { return nodes; }
  const std::vector<tarv_core::Edge>& edges() const { return edge_list; }
};

std::optional<std::vector<std::set<std::string>>> components(check::Ctx& ctx, const answers::Locator& locator,
                                                             const check::ConstraintRule& rule,
                                                             const std::vector<tarv_core::EdgeCategoryId>& categories) {
  const auto& k = std::get<Kind::NoCycle>(rule.kind.v);
  const absl::flat_hash_set<NodeId>* members = nullptr;
  if (k.scope) {
    auto s = ctx.scope(*k.scope, "no_cycle");
    if (!s.ok()) return std::nullopt;
    members = *s;
  }
  auto keep = [&](const tarv_core::Edge& e) { return !members || (members->contains(e.from) && members->contains(e.to)); };
  Sub sub;
  if (categories.empty() || (categories.size() == 1 && categories.front() == ec::IMPORTS)) {
    // Built once per context and shared by every cycle rule of the side.
    for (const tarv_core::Edge& e : ctx.module_imports().edges)
      if (keep(e)) sub.take(e);
  } else {
    for (const tarv_core::Edge& e : ctx.graph().all_edges())
      if (std::find(categories.begin(), categories.end(), e.category) != categories.end() && keep(e)) sub.take(e);
  }
  auto adj = algo::Adjacency::build_capped(sub, algo::CategorySet::all(), algo::kIndexLimit);
  std::vector<std::set<std::string>> out;
  for (const auto& comp : algo::cycles::strongly_connected(adj)) {
    std::set<std::string>& names = out.emplace_back();
    for (NodeId n : comp) names.insert(locator.locate(n).qname);
  }
  return out;
}

// The identities the other side has for a rule: its index rows and the
// evidence rows of its violations.
IdentSet other_idents(const Side& other, const std::string& rule_id) {
  IdentSet out = other.edge_idents(rule_id);
  if (auto it = other.index.rows.find(rule_id); it != other.index.rows.end()) {
    out.reserve(out.size() + it->second.size());
    for (const ViolationEdge& r : it->second) out.insert(ident(r));
  }
  return out;
}

}  // namespace

bool row_order(const ViolationEdge& a, const ViolationEdge& b) { return check::sort_rows(a, b); }

Ident ident(const ViolationEdge& row) { return {row.from_qname, row.category, row.to_qname}; }

RuleIndex RuleIndex::build(const MergedGraph& graph, const answers::Locator& locator,
                           const std::vector<check::Rule>& rules) {
  RuleIndex ix;
  if (rules.empty()) return ix;
  // The check's evaluation context resolves scopes exactly as the check
  // does, so both see the same members.
  check::Ctx ctx(graph);
  for (const auto& [anchor, rule] : rules) {
    auto categories = check::categories_of(rule.categories);
    if (!categories.ok()) continue;
    if (std::holds_alternative<Kind::ForbidEdge>(rule.kind.v)) {
      auto rows = check::forbid_rows(ctx, rule, *categories);
      if (rows.ok()) ix.rows.insert_or_assign(rule.id, std::move(*rows));
    } else if (std::holds_alternative<Kind::NoCycle>(rule.kind.v)) {
      if (auto comps = review::components(ctx, locator, rule, *categories)) ix.components.insert_or_assign(rule.id, std::move(*comps));
    }
  }
  return ix;
}

std::set<std::string> RuleIndex::members_of(const Violation& v) const {
  if (auto it = components.find(v.rule_id); it != components.end() && !v.evidence.empty())
    for (const auto& set : it->second)
      if (!set.empty() && *set.begin() == v.evidence.front().from_qname) return set;
  std::set<std::string> out;
  for (const ViolationEdge& r : v.evidence) out.insert(r.from_qname);
  return out;
}

std::vector<const Violation*> Side::violations_of(std::string_view rule_id) const {
  std::vector<const Violation*> out;
  for (const Violation& v : report.violations)
    if (v.rule_id == rule_id) out.push_back(&v);
  return out;
}

IdentSet Side::edge_idents(std::string_view rule_id) const {
  IdentSet out;
  for (const Violation* v : violations_of(rule_id))
    for (const ViolationEdge& r : v->evidence) out.insert(ident(r));
  return out;
}

Violation reduced(const Violation& v, uint64_t count, std::vector<ViolationEdge> rows) {
  if (rows.size() > check::kMaxEvidence) rows.resize(check::kMaxEvidence);
  Violation out;
  out.rule_id = v.rule_id;
  out.decl = v.decl;
  out.rule_kind = v.rule_kind;
  out.severity = v.severity;
  out.count = count;
  out.tier = rows.empty() ? v.tier : rows.front().tier;
  out.evidence = std::move(rows);
  return out;
}

std::vector<Violation> compare(const Side& self, const Side& other, const std::set<std::string>& errored,
                               std::string_view word, CheckErrors& errors) {
  std::vector<Violation> out;
  // Per rule id, made on first use: the member sets of the other side's
  // cycles, and the identities of the other side's and of this index's rows.
  std::map<std::string, std::vector<std::set<std::string>>, std::less<>> other_members;
  std::map<std::string, IdentSet, std::less<>> theirs_of, mine_of;
  for (const Violation& v : self.report.violations) {
    if (errored.contains(v.rule_id)) continue;
    if (v.rule_kind == "no_cycle") {
      std::set<std::string> members = self.index.members_of(v);
      bool matched = false;
      if (auto it = other.index.components.find(v.rule_id); it != other.index.components.end())
        matched = std::find(it->second.begin(), it->second.end(), members) != it->second.end();
      if (!matched) {
        auto [sets, fresh] = other_members.try_emplace(v.rule_id);
        if (fresh)
          for (const Violation* w : other.violations_of(v.rule_id)) sets->second.push_back(other.index.members_of(*w));
        matched = std::find(sets->second.begin(), sets->second.end(), members) != sets->second.end();
      }
      if (!matched) out.push_back(v);
      continue;
    }
    auto [their, fresh] = theirs_of.try_emplace(v.rule_id);
    if (fresh) their->second = other_idents(other, v.rule_id);
    const IdentSet& theirs = their->second;
    std::vector<ViolationEdge> candidates;
    auto mine = self.index.rows.find(v.rule_id);
    if (v.rule_kind == "forbid_edge" && mine != self.index.rows.end()) {
      auto [own, made] = mine_of.try_emplace(v.rule_id);
      if (made) {
        own->second.reserve(mine->second.size());
        for (const ViolationEdge& r : mine->second) own->second.insert(ident(r));
      }
      for (const ViolationEdge& r : mine->second)
        if (!theirs.contains(ident(r))) candidates.push_back(r);
      for (const ViolationEdge& r : v.evidence)
        if (!own->second.contains(ident(r)) && !theirs.contains(ident(r))) candidates.push_back(r);
      if (candidates.empty()) continue;
      std::stable_sort(candidates.begin(), candidates.end(), row_order);
      uint64_t n = candidates.size();
      out.push_back(reduced(v, n, std::move(candidates)));
      continue;
    }
    for (const ViolationEdge& r : v.evidence)
      if (!theirs.contains(ident(r))) candidates.push_back(r);
    if (candidates.empty()) continue;
    const Violation* cut = nullptr;
    for (const Violation* w : other.violations_of(v.rule_id))
      if (w->evidence.size() < w->count) {
        cut = w;
        break;
      }
    if (cut) {
      errors.emplace_back(v.rule_id,
                          fmt::format("the {} lists {} of {} {} rows (check::MAX_EVIDENCE); {} {} row(s) outside that "
                                      "list are not classed {}",
                                      other.label, cut->evidence.size(), cut->count, v.rule_kind, candidates.size(),
                                      self.label, word));
      continue;
    }
    if (v.evidence.size() < v.count)
      errors.emplace_back(v.rule_id,
                          fmt::format("the {} lists {} of {} {} rows (check::MAX_EVIDENCE); only the listed rows are "
                                      "classed {}",
                                      self.label, v.evidence.size(), v.count, v.rule_kind, word));
    uint64_t n = candidates.size();
    out.push_back(reduced(v, n, std::move(candidates)));
  }
  return out;
}

}  // namespace tarv_engine::review
