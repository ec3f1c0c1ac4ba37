// `check_rules`: the rule walk, forbidden edges and forbidden cycles.
#include "engine/src/rules/check.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "activation/src/algo/adjacency.h"
#include "activation/src/algo/category_set.h"
#include "activation/src/algo/cycles.h"
#include "code-domain/src/edge_category.h"
#include "core/src/diag.h"
#include "engine/src/answers/tier.h"

namespace tarv_engine::check {

namespace ec = tarv_code_domain::edge_category;
using Kind = tarv_code_domain::external_inputs::ConstraintKind;

namespace {

// Membership in a short list of categories, asked once per edge of the
// graph: a bit per id for the ids of the category table, the list itself for
// any other.
class CategoryTest {
 public:
  explicit CategoryTest(std::span<const EdgeCategoryId> list) : list_(list) {
    for (EdgeCategoryId c : list)
      if (c.value < 64) bits_ |= uint64_t(1) << c.value;
  }
  bool operator()(EdgeCategoryId c) const {
    if (c.value < 64) return (bits_ >> c.value) & 1;
    return std::find(list_.begin(), list_.end(), c) != list_.end();
  }

 private:
  std::span<const EdgeCategoryId> list_;
  uint64_t bits_ = 0;
};

// (from, category, to, evidence file, evidence line): parallel edges read at
// one site count once.
using SiteKey = std::tuple<uint64_t, uint32_t, uint64_t, std::optional<std::string>, std::optional<uint32_t>>;

SiteKey site_key(const tarv_core::Edge& e, const std::optional<Evidence>& ev) {
  return {e.from.value, e.category.value, e.to.value, ev ? ev->file : std::nullopt, ev ? ev->line : std::nullopt};
}

}  // namespace

tarv_core::Result<std::vector<ViolationEdge>> forbid_rows(Ctx& ctx, const ConstraintRule& rule,
                                                          std::vector<EdgeCategoryId> categories) {
  const auto& k = std::get<Kind::ForbidEdge>(rule.kind.v);
  if (categories.empty()) categories = default_forbid_categories();
  auto from = ctx.scope(k.from, "from");
  if (!from.ok()) return from.error();
  auto to = ctx.scope(k.to, "to");
  if (!to.ok()) return to.error();
  std::set<SiteKey> taken;
  std::vector<ViolationEdge> rows;
  const CategoryTest listed(categories);
  for (const tarv_core::Edge& e : ctx.graph().all_edges()) {
    if (!listed(e.category)) continue;
    if (!(*from)->contains(e.from) || !(*to)->contains(e.to)) continue;
    auto ev = Evidence::of(e);
    if (!taken.insert(site_key(e, ev)).second) continue;
    auto tier = why::tier_of(ev ? &*ev : nullptr, e);
    rows.push_back(ctx.row(e.from, e.category, e.to, ev ? &*ev : nullptr, tier));
  }
  std::stable_sort(rows.begin(), rows.end(), sort_rows);
  return rows;
}

namespace {

tarv_core::Result<std::optional<Violation>> forbid_edge(Ctx& ctx, const ConstraintRule& rule,
                                                        std::vector<EdgeCategoryId> categories) {
  auto all = forbid_rows(ctx, rule, std::move(categories));
  if (!all.ok()) return all.error();
  std::vector<ViolationEdge> rows = std::move(*all);
  if (rows.empty()) return std::optional<Violation>();
  Violation v;
  v.rule_id = rule.id;
  v.rule_kind = "forbid_edge";
  v.decl = rule.decl;
  v.tier = rows.front().tier;
  v.count = rows.size();
  if (rows.size() > kMaxEvidence) rows.resize(kMaxEvidence);
  v.evidence = std::move(rows);
  return std::optional<Violation>(std::move(v));
}

// The rule's sub-view: nodes in first-seen order, edges without cells.
struct Sub {
  std::vector<NodeId> nodes;
  std::vector<tarv_core::Edge> edge_list;
  std::vector<NodeId> node_ids() const { return nodes; }
  const std::vector<tarv_core::Edge>& edges() const { return edge_list; }
};

// The first edge read for a (from, category, to) hop: its evidence is read
// only when the hop is part of a reported cycle. `evidence` is the import
// view's own reading of the hop; null for a graph edge, whose cell is read.
struct HopRecord {
  const tarv_core::Edge* edge = nullptr;
  const std::optional<Evidence>* evidence = nullptr;
};

struct HopKey {
  uint64_t from;
  uint32_t category;
  uint64_t to;
  friend bool operator==(const HopKey&, const HopKey&) = default;
  template <typename H>
  friend H AbslHashValue(H h, const HopKey& k) {
    return H::combine(std::move(h), k.from, k.category, k.to);
  }
};

}  // namespace

tarv_core::Result<std::vector<Violation>> no_cycle(Ctx& ctx, const ConstraintRule& rule,
                                                   std::span<const EdgeCategoryId> categories, bool import_mode) {
  const auto& k = std::get<Kind::NoCycle>(rule.kind.v);
  const absl::flat_hash_set<NodeId>* scope = nullptr;
  if (k.scope) {
    auto s = ctx.scope(*k.scope, "no_cycle");
    if (!s.ok()) return s.error();
    scope = *s;
  }
  Sub sub;
  absl::flat_hash_set<NodeId> seen;
  absl::flat_hash_map<HopKey, HopRecord> records;
  auto take = [&](const tarv_core::Edge& e, const std::optional<Evidence>* ev) {
    if (scope && (!scope->contains(e.from) || !scope->contains(e.to))) return;
    for (NodeId n : {e.from, e.to})
      if (seen.insert(n).second) sub.nodes.push_back(n);
    sub.edge_list.push_back(tarv_core::Edge{e.from, e.to, e.category, e.confidence, {}});
    records.try_emplace(HopKey{e.from.value, e.category.value, e.to.value}, HopRecord{&e, ev});
  };
  if (import_mode) {
    // Owned by the context, which outlives the records pointing into it.
    const cycles::ModuleImports& imports = ctx.module_imports();
    for (size_t i = 0; i < imports.edges.size(); ++i) take(imports.edges[i], &imports.evidence[i]);
  } else {
    const CategoryTest listed(categories);
    for (const tarv_core::Edge& e : ctx.graph().all_edges())
      if (listed(e.category)) take(e, nullptr);
  }
  namespace algo = tarv_activation::algo;
  auto adj = algo::Adjacency::build_capped(sub, algo::CategorySet::all(), 4294967295ULL);
  std::vector<std::pair<std::string, Violation>> out;
  for (const auto& comp : algo::cycles::strongly_connected(adj)) {
    std::vector<std::pair<std::string, NodeId>> named;
    for (NodeId n : comp) named.emplace_back(ctx.qname(n), n);
    std::sort(named.begin(), named.end());
    NodeId start = named.front().second;
    Violation v;
    v.rule_id = rule.id;
    v.rule_kind = "no_cycle";
    v.decl = rule.decl;
    v.count = comp.size();
    bool heuristic = false;
    for (const auto& hop : algo::cycles::witness_cycle(adj, comp, start)) {
      auto it = records.find(HopKey{hop.from.value, hop.category.value, hop.to.value});
      std::optional<Evidence> read;
      const Evidence* ev = nullptr;
      Tier tier("derived", std::string("no evidence recorded"));
      if (it != records.end()) {
        const HopRecord& rec = it->second;
        if (rec.evidence) {
          if (*rec.evidence) ev = &**rec.evidence;
        } else if ((read = Evidence::of(*rec.edge))) {
          ev = &*read;
        }
        auto t = why::tier_of(ev, *rec.edge);
        tier = Tier(t.first, t.second);
      }
      heuristic = heuristic || tier.first == "heuristic";
      if (v.evidence.size() < kMaxEvidence) v.evidence.push_back(ctx.row(hop.from, hop.category, hop.to, ev, tier));
    }
    v.tier = heuristic ? "heuristic" : "derived";
    out.emplace_back(named.front().first, std::move(v));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Violation> result;
  for (auto& [q, v] : out) result.push_back(std::move(v));
  return result;
}

CheckReport check_rules(const MergedGraph& graph, std::span<const Rule> rules) {
  CheckReport report;
  std::vector<const ConstraintRule*> model_decls, rule_list;
  for (const auto& [node, r] : rules) {
    bool decl = std::holds_alternative<Kind::Component>(r.kind.v) || std::holds_alternative<Kind::Layer>(r.kind.v);
    (decl ? model_decls : rule_list).push_back(&r);
  }
  report.rules = rule_list.size();
  if (!model_decls.empty() || !rule_list.empty()) {
    Ctx ctx(graph);
    ModelEdb model = ModelEdb::declare(model_decls);
    for (const ConstraintRule* r : rule_list) {
      if (std::holds_alternative<Kind::Allow>(r->kind.v)) {
        if (auto err = model.admit_allow(*r))
          report.errors.emplace_back(r->id, *err);
        else
          ++report.checked;
        continue;
      }
      bool forbid = std::holds_alternative<Kind::ForbidEdge>(r->kind.v);
      if (!forbid && !std::holds_alternative<Kind::NoCycle>(r->kind.v)) {
        report.unchecked.push_back(r->id);
        continue;
      }
      auto cats = categories_of(r->categories);
      if (!cats.ok()) {
        report.errors.emplace_back(r->id, cats.error().message);
        continue;
      }
      if (forbid) {
        auto v = forbid_edge(ctx, *r, *cats);
        if (!v.ok()) {
          report.errors.emplace_back(r->id, v.error().message);
          continue;
        }
        ++report.checked;
        if (*v) report.violations.push_back(std::move(**v));
      } else {
        bool import_mode = cats->empty() || (cats->size() == 1 && cats->front() == ec::IMPORTS);
        auto vs = no_cycle(ctx, *r, *cats, import_mode);
        if (!vs.ok()) {
          report.errors.emplace_back(r->id, vs.error().message);
          continue;
        }
        ++report.checked;
        for (Violation& v : *vs) report.violations.push_back(std::move(v));
      }
    }
    if (!model.components.empty()) {
      auto [reflexion, divergences] = evaluate_model(ctx, model);
      report.reflexion = std::move(reflexion);
      for (Violation& v : divergences) report.violations.push_back(std::move(v));
    }
    for (auto& e : model.errors) report.errors.push_back(std::move(e));
  }
  std::stable_sort(report.violations.begin(), report.violations.end(),
                   [](const Violation& a, const Violation& b) { return a.rule_id < b.rule_id; });
  uint64_t forbid = 0, cycles = 0, fact = 0, derived = 0, heuristic = 0;
  for (const Violation& v : report.violations) {
    forbid += v.rule_kind == "forbid_edge";
    cycles += v.rule_kind == "no_cycle";
    fact += v.tier == "fact";
    derived += v.tier == "derived";
    heuristic += v.tier == "heuristic";
  }
  tarv_core::diag::linef("[check] rules={} checked={} violations={} (forbid_edge={} no_cycle={}) unchecked={} errors={}",
                         report.rules, report.checked, report.violations.size(), forbid, cycles,
                         report.unchecked.size(), report.errors.size());
  if (!report.violations.empty())
    tarv_core::diag::linef("[check] tiers fact={} derived={} heuristic={}", fact, derived, heuristic);
  return report;
}

}  // namespace tarv_engine::check
