#include "engine/src/questions/why.h"

#include <algorithm>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "activation/src/algo/reach.h"
#include "activation/src/profile.h"
#include "activation/src/traversal.h"
#include "code-domain/src/edge_category.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "engine/src/answers/find.h"
#include "graph/src/edge_index.h"
#include "graph/src/view.h"

namespace tarv_engine::why {

namespace ec = tarv_code_domain::edge_category;
using tarv_core::Result;

namespace {

void write_edge(tarv_core::json::Writer& w, const EdgeWhy& e) {
  w.begin_object();
  w.member_u64("from_id", e.from_id.value).member("from_qname", e.from_qname);
  w.member_u64("to_id", e.to_id.value).member("to_qname", e.to_qname);
  w.member("category", e.category).member("confidence", e.confidence).member("tier", e.tier);
  w.member_or_null("emitter", e.emitter);
  w.member_or_null("rule", e.rule);
  w.member_or_null("basis", e.basis);
  w.key("site");
  if (e.site) {
    w.begin_object().member("file", e.site->file).key("line");
    w.value_or_null(e.site->line);
    w.end_object();
  } else {
    w.null();
  }
  w.member_bool("cross_repo", e.cross_repo).key("note");
  w.value_or_null(e.note);
  w.end_object();
}

std::string all_category_names() {
  std::string out;
  for (const auto& e : ec::kTable) {
    if (!out.empty()) out += ", ";
    out += e.name;
  }
  return out;
}

std::vector<std::string> carry_names() {
  std::vector<std::string> out;
  for (EdgeCategoryId c : tarv_activation::profile::kCarryCategories) out.emplace_back(ec::name(c));
  return out;
}

absl::flat_hash_map<NodeId, size_t> positions(const std::vector<NodeId>& ids) {
  absl::flat_hash_map<NodeId, size_t> out;
  for (size_t i = 0; i < ids.size(); ++i) out.try_emplace(ids[i], i);
  return out;
}

// The first repository graph whose node list holds `id`.
std::optional<size_t> home_graph(const answers::Locator& locator, NodeId id) {
  const auto& rows = locator.index().rows_by_graph;
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].contains(id)) return i;
  return std::nullopt;
}

bool why_site_less(const std::optional<Site>& a, const std::optional<Site>& b) {
  if (!a || !b) return !a && b;
  if (a->file != b->file) return a->file < b->file;
  if (!a->line || !b->line) return !a->line && b->line;
  return *a->line < *b->line;
}

std::string more_note(std::string_view name) {
  return fmt::format("`{}` names more than {} nodes; the first {} in find's exact order are used", name, kSideCap,
                     kSideCap);
}

}  // namespace

std::string WhyAnswer::to_json() const {
  tarv_core::json::Writer w;
  w.begin_object().member_bool("found", found).key("edges").begin_array();
  for (const auto& e : edges) write_edge(w, e);
  w.end_array().key("path").begin_array();
  for (const auto& e : path) write_edge(w, e);
  w.end_array().key("from_nodes").begin_array();
  for (const auto& q : from_nodes) w.string(q);
  w.end_array().key("to_nodes").begin_array();
  for (const auto& q : to_nodes) w.string(q);
  w.end_array().key("note");
  w.value_or_null(note);
  w.key("absence");
  absence::write_absence(w, absence);
  w.end_object();
  return w.take();
}

Result<Side> resolve_side(const MergedGraph& graph, std::string_view name) {
  find::FindOptions options;
  options.top_k = kSideCap + 1;
  auto rows = find::search(graph, name, options).rows;
  auto first = std::find_if(rows.begin(), rows.end(), questions::is_exact);
  if (first == rows.end()) {
    std::string nearest;
    for (size_t i = 0; i < rows.size() && i < 3; ++i)
      nearest += fmt::format("{}`{}`", i ? ", " : "", rows[i].qname);
    return Result<Side>::failure(
        fmt::format("no node with qname/name `{}`{}", name, rows.empty() ? std::string() : "; nearest: " + nearest));
  }
  Side side;
  std::string tier = first->match;
  size_t same = 0;
  for (const auto& r : rows) {
    if (r.match != tier) continue;
    ++same;
    if (side.nodes.size() < kSideCap) side.nodes.push_back(r.id);
  }
  side.more = same > kSideCap;
  return side;
}

EdgeWhy explain_edge(const MergedGraph& graph, const answers::Locator& locator, questions::QnameMemo& qnames,
                     const tarv_core::Edge& edge) {
  (void)graph;
  auto ev = Evidence::of(edge);
  auto [tier, note] = tier_of(ev ? &*ev : nullptr, edge);
  EdgeWhy out;
  out.tier = tier;
  out.note = std::move(note);
  if (ev) {
    std::optional<int64_t> line;
    if (ev->line) line = int64_t(*ev->line) + 1;
    if (ev->file) {
      out.site = Site{*ev->file, line};
    } else if (ev->line) {
      if (auto f = locator.file_of(edge.from)) out.site = Site{*f, line};
    }
    out.emitter = ev->emitter;
    out.rule = ev->rule;
    out.basis = std::string(tarv_code_domain::evidence::basis_name(ev->basis));
  }
  out.from_id = edge.from;
  out.from_qname = qnames.of(edge.from);
  out.to_id = edge.to;
  out.to_qname = qnames.of(edge.to);
  out.category = std::string(ec::name(edge.category));
  out.confidence = std::string(tarv_core::confidence_text(edge.confidence));
  auto a = home_graph(locator, edge.from);
  auto b = home_graph(locator, edge.to);
  const tarv_graph::view::GraphView view(locator.graph());
  out.cross_repo = a && b && view.repo_of(*a) != view.repo_of(*b);
  return out;
}

std::vector<Hop> witness_path(const MergedGraph& graph, const std::vector<NodeId>& starts,
                              const std::vector<NodeId>& targets) {
  namespace algo = tarv_activation::algo;
  std::vector<EdgeCategoryId> carry(tarv_activation::profile::kCarryCategories.begin(),
                                    tarv_activation::profile::kCarryCategories.end());
  auto adj = tarv_activation::traversal::adjacency_of(graph, algo::CategorySet::of(std::move(carry)));
  for (NodeId start : starts) {
    NodeId seed[1] = {start};
    auto reached = algo::reach::bfs(*adj, seed, algo::Walk::Forward, kWitnessHops);
    absl::flat_hash_map<NodeId, std::pair<NodeId, EdgeCategoryId>> parent;
    for (const auto& r : reached) parent.try_emplace(r.node, r.parent, r.category);
    for (NodeId target : targets) {
      if (target == start || !parent.contains(target)) continue;
      std::vector<Hop> hops;
      NodeId cur = target;
      while (cur != start) {
        const auto& [p, cat] = parent.at(cur);
        hops.emplace_back(p, cur, cat);
        cur = p;
      }
      std::reverse(hops.begin(), hops.end());
      return hops;
    }
  }
  return {};
}

std::vector<EdgeWhy> explain_hops(const MergedGraph& graph, const answers::Locator& locator,
                                  questions::QnameMemo& qnames, const std::vector<Hop>& hops) {
  // Each hop is explained by the first edge of the scan that took it.
  auto by_source = tarv_graph::edge_index::edges_by_source(graph);
  std::vector<EdgeWhy> out;
  for (const auto& [from, to, category] : hops)
    for (const tarv_core::Edge* e : by_source->from(from))
      if (e->to == to && e->category == category) {
        out.push_back(explain_edge(graph, locator, qnames, *e));
        break;
      }
  return out;
}

Result<WhyAnswer> why_edge(const MergedGraph& graph, std::string_view from_text, std::string_view to_text,
                           const std::optional<std::string>& category) {
  std::string_view from = tarv_core::unicode::trim(from_text);
  std::string_view to = tarv_core::unicode::trim(to_text);
  std::optional<EdgeCategoryId> only;
  if (category) {
    std::string_view c = tarv_core::unicode::trim(*category);
    for (const auto& e : ec::kTable)
      if (questions::ascii_iequal(c, e.name)) only = EdgeCategoryId(e.id);
    if (!only)
      return Result<WhyAnswer>::failure(fmt::format("unknown edge category `{}`; valid: {}", c, all_category_names()));
  }
  auto from_side = resolve_side(graph, from);
  if (!from_side) return Result<WhyAnswer>::failure(from_side.error().message);
  auto to_side = resolve_side(graph, to);
  if (!to_side) return Result<WhyAnswer>::failure(to_side.error().message);

  answers::Locator locator(graph);
  questions::QnameMemo qnames(locator);
  auto from_pos = positions(from_side->nodes);
  auto to_pos = positions(to_side->nodes);

  struct Kept {
    size_t from, to;
    EdgeWhy why;
  };
  std::vector<Kept> kept;
  uint64_t other_way = 0;
  // The edges leaving either side, taken from the per-source index in scan
  // order: each source's edges keep their order, which the stable sort
  // below relies on for edges it ranks equal.
  auto by_source = tarv_graph::edge_index::edges_by_source(graph);
  auto distinct = [](const std::vector<NodeId>& ids) {
    std::vector<NodeId> out;
    absl::flat_hash_set<NodeId> seen;
    for (NodeId id : ids)
      if (seen.insert(id).second) out.push_back(id);
    return out;
  };
  for (NodeId from : distinct(from_side->nodes))
    for (const tarv_core::Edge* e : by_source->from(from)) {
      if (only && e->category != *only) continue;
      if (auto t = to_pos.find(e->to); t != to_pos.end())
        kept.push_back({from_pos.at(from), t->second, explain_edge(graph, locator, qnames, *e)});
    }
  // Edges from the to side back into the from side that were not kept.
  for (NodeId to : distinct(to_side->nodes)) {
    const bool both_sides = from_pos.contains(to);
    for (const tarv_core::Edge* e : by_source->from(to)) {
      if (only && e->category != *only) continue;
      if (from_pos.contains(e->to) && !(both_sides && to_pos.contains(e->to))) ++other_way;
    }
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    if (a.from != b.from) return a.from < b.from;
    if (a.to != b.to) return a.to < b.to;
    return why_site_less(a.why.site, b.why.site);
  });

  WhyAnswer answer;
  for (auto& k : kept) answer.edges.push_back(std::move(k.why));
  answer.found = !answer.edges.empty();
  std::vector<std::string> notes;
  if (from_side->more) notes.push_back(more_note(from));
  if (to_side->more) notes.push_back(more_note(to));

  if (!answer.found) {
    auto hops = witness_path(graph, from_side->nodes, to_side->nodes);
    answer.path = explain_hops(graph, locator, qnames, hops);
    std::string word = only ? fmt::format("{} edge", ec::name(*only)) : std::string("edge");
    notes.insert(notes.begin(),
                 hops.empty() ? fmt::format("no direct {}; not connected within {} carry hops", word, kWitnessHops)
                              : fmt::format("no direct {}; `path` is a shortest {}-hop carry path, a witness that "
                                            "they connect, not the reason",
                                            word, hops.size()));
    if (other_way > 0)
      notes.push_back(fmt::format("{} {} the other way: ask why(`{}`, `{}`)", other_way,
                                  other_way == 1 ? "edge runs" : "edges run", to, from));
    std::vector<std::string> mechanisms = only ? std::vector<std::string>{std::string(ec::name(*only))} : carry_names();
    auto abs = absence::build(graph, fmt::format("{} -> {}", from, to), "no_edges",
                              fmt::format("no {} runs from `{}` to `{}` in this graph", word, from, to),
                              std::move(mechanisms), locator.file_of(from_side->nodes.front()));
    absence::log(abs, "why");
    answer.absence = std::move(abs);
  }

  uint64_t fact = 0, derived = 0, heuristic = 0;
  for (const auto* list : {&answer.edges, &answer.path})
    for (const auto& e : *list) {
      if (e.tier == kFact)
        ++fact;
      else if (e.tier == kHeuristic)
        ++heuristic;
      else
        ++derived;
    }
  tarv_core::diag::linef("[why] edges={} path_hops={} found={} tiers fact={} derived={} heuristic={}",
                         answer.edges.size(), answer.path.size(), answer.found, fact, derived, heuristic);
  for (NodeId id : from_side->nodes) answer.from_nodes.push_back(locator.locate(id).qname);
  for (NodeId id : to_side->nodes) answer.to_nodes.push_back(locator.locate(id).qname);
  if (!notes.empty()) {
    std::string joined;
    for (const auto& n : notes) joined += (joined.empty() ? "" : "; ") + n;
    answer.note = std::move(joined);
  }
  return answer;
}

}  // namespace tarv_engine::why
