// The reflexion model: declared components, layers and allowed dependencies
// compared with the dependencies the graph holds.
#include <algorithm>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "code-domain/src/edge_category.h"
#include "core/src/diag.h"
#include "engine/src/answers/tier.h"
#include "engine/src/rules/check.h"
#include "graph/src/view.h"

namespace tarv_engine::check {

namespace ec = tarv_code_domain::edge_category;
using Kind = tarv_code_domain::external_inputs::ConstraintKind;

namespace {

std::string joined_ticks(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ", ";
    out += "`" + n + "`";
  }
  return out;
}

}  // namespace

ModelEdb ModelEdb::declare(std::span<const ConstraintRule* const> declarations) {
  ModelEdb m;
  std::vector<ComponentDecl> found;
  std::vector<std::set<std::string, std::less<>>> listed;  // each component's paths, to skip repeats
  std::map<std::string, size_t, std::less<>> by_name;
  std::vector<const ConstraintRule*> layers;
  for (const ConstraintRule* r : declarations) {
    if (const auto* c = std::get_if<Kind::Component>(&r->kind.v)) {
      auto [it, fresh] = by_name.emplace(c->name, found.size());
      if (fresh) {
        found.push_back({c->name, {}, r->id, r->decl});
        listed.emplace_back();
      }
      auto& paths = found[it->second].paths;
      for (const std::string& p : c->paths)
        if (listed[it->second].insert(p).second) paths.push_back(p);
    } else if (std::holds_alternative<Kind::Layer>(r->kind.v)) {
      layers.push_back(r);
    }
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  m.components = std::move(found);
  for (size_t i = 0; i < m.components.size(); ++i) m.name_index.emplace(m.components[i].name, i);
  for (size_t i = 0; i < m.components.size(); ++i) {
    const ComponentDecl& c = m.components[i];
    for (const std::string& p : c.paths) {
      auto [it, fresh] = m.path_index.emplace(normalise_path(p), i);
      if (fresh || it->second == i) continue;
      m.errors.emplace_back(c.id, fmt::format("path `{}` is also claimed by component `{}`, which keeps it (an equal "
                                              "path goes to the smaller name)",
                                              p, m.components[it->second].name));
    }
  }
  std::stable_sort(layers.begin(), layers.end(), [](const ConstraintRule* a, const ConstraintRule* b) {
    const auto& la = std::get<Kind::Layer>(a->kind.v);
    const auto& lb = std::get<Kind::Layer>(b->kind.v);
    return std::tie(la.rank, la.name) < std::tie(lb.rank, lb.name);
  });
  for (const ConstraintRule* r : layers) {
    const auto& l = std::get<Kind::Layer>(r->kind.v);
    for (const std::string& name : l.components) {
      auto it = m.name_index.find(name);
      if (it == m.name_index.end()) {
        m.errors.emplace_back(r->id, fmt::format("component `{}` is not declared (rejected or orphaned at build, or "
                                                 "never written); the layer leaves it out",
                                                 name));
        continue;
      }
      auto fact = m.layers.find(it->second);
      if (fact != m.layers.end()) {
        if (fact->second.name != l.name)
          m.errors.emplace_back(r->id, fmt::format("component `{}` already sits in layer `{}`; this layer leaves it out",
                                                   name, fact->second.name));
        continue;
      }
      m.layers.emplace(it->second, LayerFact{l.name, l.rank, l.strict});
    }
  }
  return m;
}

std::optional<std::string> ModelEdb::admit_allow(const ConstraintRule& allow) {
  const auto& a = std::get<Kind::Allow>(allow.kind.v);
  auto from = name_index.find(a.from);
  auto to = name_index.find(a.to);
  if (from == name_index.end() || to == name_index.end()) {
    std::vector<std::string> missing;
    for (const std::string* n : {&a.from, &a.to})
      if (!name_index.contains(*n) && std::find(missing.begin(), missing.end(), *n) == missing.end())
        missing.push_back(*n);
    return fmt::format("allow names undeclared component{} {} (rejected or orphaned at build, or never written); the "
                       "allow is skipped",
                       missing.size() == 1 ? "" : "s", joined_ticks(missing));
  }
  if (from->second == to->second)
    return fmt::format(
        "allow lets component `{}` use itself; a use within one component is no dependency (the allow is skipped)",
        a.from);
  auto cats = categories_of(allow.categories);
  if (!cats.ok()) return cats.error().message;
  for (EdgeCategoryId c : *cats)
    if (std::find(categories.begin(), categories.end(), c) == categories.end()) categories.push_back(c);
  auto& list = allows[{from->second, to->second}];
  if (std::none_of(list.begin(), list.end(), [&](const auto& x) { return x.first == allow.id; }))
    list.emplace_back(allow.id, allow.decl);
  return std::nullopt;
}

namespace {

struct DepEdge {
  const tarv_core::Edge* edge;
  std::optional<Evidence> evidence;
  Tier tier;
};

std::optional<size_t> owner_of(const ModelEdb& m, const std::string& path) {
  auto it = m.path_index.find(path);
  if (it != m.path_index.end()) return it->second;
  std::string_view p = path;
  for (size_t cut = p.rfind('/'); cut != std::string_view::npos && cut > 0; cut = p.rfind('/')) {
    p = p.substr(0, cut);
    auto d = m.path_index.find(p);
    if (d != m.path_index.end()) return d->second;
  }
  if (path != ".") {
    auto root = m.path_index.find(".");
    if (root != m.path_index.end()) return root->second;
  }
  return std::nullopt;
}

// What permits the dependency a -> b: the smallest admitted allow id, else
// the layer order. Asked only for the pairs that depend on each other, so
// many declared components never cost a table of every pair.
std::optional<std::string> permitted_by(const ModelEdb& m, std::pair<size_t, size_t> pair) {
  auto allowed = m.allows.find(pair);
  if (allowed != m.allows.end() && !allowed->second.empty())
    return std::min_element(allowed->second.begin(), allowed->second.end(),
                            [](const auto& x, const auto& y) { return x.first < y.first; })
        ->first;
  if (pair.first == pair.second) return std::nullopt;
  auto la = m.layers.find(pair.first), lb = m.layers.find(pair.second);
  if (la == m.layers.end() || lb == m.layers.end()) return std::nullopt;
  const LayerFact& a = la->second;
  const LayerFact& b = lb->second;
  // Ranks compared wide: the last rank has no layer below it.
  const bool ok = a.strict ? uint64_t{b.rank} == uint64_t{a.rank} + 1 : a.rank < b.rank;
  if (!ok) return std::nullopt;
  return fmt::format("layer:{}>{}", a.name, b.name);
}

}  // namespace

std::pair<Reflexion, std::vector<Violation>> evaluate_model(Ctx& ctx, const ModelEdb& model) {
  std::vector<EdgeCategoryId> cats = model.categories.empty() ? default_forbid_categories() : model.categories;
  Reflexion r;
  std::vector<uint64_t> node_counts(model.components.size());
  absl::flat_hash_map<NodeId, size_t> owner;
  absl::flat_hash_map<NodeId, const std::string*> unmapped_code;  // into ctx.files()
  for (const auto& [id, file] : ctx.files()) {
    auto pp = ctx.project_paths().find(id);
    const std::string* path = pp != ctx.project_paths().end() ? &pp->second : file ? &*file : nullptr;
    if (!path) continue;
    auto o = owner_of(model, normalise_path(*path));
    if (o) {
      owner.emplace(id, *o);
      ++node_counts[*o];
    } else if (file) {
      unmapped_code.emplace(id, &*file);
    }
  }

  // The edges between two components (`pair`) or between a component and
  // unmapped code, in graph order, with how often each hop is seen: a hop
  // seen once is its own site, so a crossing into unmapped code is counted
  // without reading its evidence.
  struct Crossing {
    const tarv_core::Edge* edge;
    bool pair;
  };
  std::vector<Crossing> crossings;
  absl::flat_hash_map<std::tuple<uint64_t, uint32_t, uint64_t>, uint32_t> hop_count;
  // A bit per id of the category table, the list for any other id: the test
  // runs once per edge of the graph.
  uint64_t cat_bits = 0;
  for (EdgeCategoryId c : cats)
    if (c.value < 64) cat_bits |= uint64_t(1) << c.value;
  auto listed = [&](EdgeCategoryId c) {
    return c.value < 64 ? ((cat_bits >> c.value) & 1) != 0 : std::find(cats.begin(), cats.end(), c) != cats.end();
  };
  for (const tarv_core::Edge& e : ctx.graph().all_edges()) {
    if (!listed(e.category)) continue;
    auto fo = owner.find(e.from), to = owner.find(e.to);
    bool f_owned = fo != owner.end(), t_owned = to != owner.end();
    bool pair = f_owned && t_owned && fo->second != to->second;
    bool half = (f_owned && !t_owned && unmapped_code.contains(e.to)) ||
                (t_owned && !f_owned && unmapped_code.contains(e.from));
    if (!pair && !half) continue;
    crossings.push_back({&e, pair});
    ++hop_count[std::make_tuple(e.from.value, e.category.value, e.to.value)];
  }
  absl::flat_hash_set<std::tuple<uint64_t, uint32_t, uint64_t, std::optional<std::string>, std::optional<uint32_t>>>
      taken;
  std::map<std::pair<size_t, size_t>, std::vector<DepEdge>> deps;
  for (const auto& [edge, pair] : crossings) {
    const tarv_core::Edge& e = *edge;
    const bool repeated = hop_count.at(std::make_tuple(e.from.value, e.category.value, e.to.value)) > 1;
    if (!pair && !repeated) {
      ++r.unmapped.edges_to_mapped;
      continue;
    }
    auto ev = Evidence::of(e);
    if (repeated && !taken.emplace(e.from.value, e.category.value, e.to.value, ev ? ev->file : std::nullopt,
                                   ev ? ev->line : std::nullopt)
                          .second)
      continue;
    if (!pair) {
      ++r.unmapped.edges_to_mapped;
      continue;
    }
    auto tier = why::tier_of(ev ? &*ev : nullptr, e);
    deps[{owner.at(e.from), owner.at(e.to)}].push_back({&e, std::move(ev), Tier(tier.first, tier.second)});
  }

  r.closed = !model.layers.empty() || !model.allows.empty();

  for (size_t i = 0; i < model.components.size(); ++i) {
    const ComponentDecl& c = model.components[i];
    auto l = model.layers.find(i);
    r.components.push_back({c.name, c.paths, l != model.layers.end() ? std::optional<std::string>(l->second.name)
                                                                     : std::nullopt,
                            node_counts[i], c.decl});
  }
  std::vector<Violation> violations;
  for (const auto& [pair, list] : deps) {
    const std::optional<std::string> label = permitted_by(model, pair);
    const bool ok = label.has_value();
    const DepEdge* strongest = &list.front();
    for (const DepEdge& d : list)
      if (tier_rank(d.tier.first) < tier_rank(strongest->tier.first)) strongest = &d;
    MatrixCell cell{model.components[pair.first].name, model.components[pair.second].name, list.size(),
                    !r.closed ? "observed" : ok ? "convergence" : "divergence", strongest->tier.first,
                    label};
    r.matrix.push_back(std::move(cell));
    if (ok) ++r.convergences;
    if (!r.closed || ok) continue;
    ++r.divergences;
    std::vector<ViolationEdge> rows;
    for (const DepEdge& d : list)
      rows.push_back(ctx.row(d.edge->from, d.edge->category, d.edge->to, d.evidence ? &*d.evidence : nullptr, d.tier));
    std::stable_sort(rows.begin(), rows.end(), sort_rows);
    Violation v;
    v.rule_id = fmt::format("reflexion:{}->{}", model.components[pair.first].name, model.components[pair.second].name);
    v.rule_kind = "divergence";
    v.decl = model.components[pair.first].decl;
    v.tier = rows.front().tier;
    v.count = list.size();
    if (rows.size() > kMaxEvidence) rows.resize(kMaxEvidence);
    v.evidence = std::move(rows);
    violations.push_back(std::move(v));
  }

  std::vector<coverage::CoverageNote> caveats;
  bool caveats_done = false;
  for (const auto& [pair, list] : model.allows) {
    if (deps.contains(pair)) continue;
    if (!caveats_done) {
      std::vector<std::string> names;
      for (EdgeCategoryId c : cats) names.emplace_back(ec::name(c));
      caveats = coverage::caveats_for(ctx.graph(), names, std::nullopt);
      caveats_done = true;
    }
    auto sorted = list;
    std::sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& [id, decl] : sorted)
      r.absences.push_back({model.components[pair.first].name, model.components[pair.second].name, id, decl, "fact",
                            caveats});
  }

  absl::flat_hash_set<NodeId> counted;
  std::set<std::string> files;
  for (const tarv_graph::view::NodeRef n : tarv_graph::view::GraphView(ctx.graph()).nodes()) {
    auto u = unmapped_code.find(n.id());
    if (u == unmapped_code.end()) continue;
    const std::optional<tarv_core::NodeKindId> k = n.kind();
    if (!k || k->value < 1 || k->value > 4) continue;
    if (!counted.insert(n.id()).second) continue;
    ++r.unmapped.nodes;
    files.insert(*u->second);
  }
  r.unmapped.files = files.size();
  for (const std::string& f : files) {
    if (r.unmapped.sample.size() == 50) break;
    r.unmapped.sample.push_back(f);
  }
  tarv_core::diag::linef(
      "[reflexion] components={} closed={} deps={} convergences={} divergences={} absences={} unmapped_files={}",
      model.components.size(), r.closed, deps.size(), r.convergences, r.divergences, r.absences.size(),
      r.unmapped.files);
  return {std::move(r), std::move(violations)};
}

}  // namespace tarv_engine::check
