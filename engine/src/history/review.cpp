#include "engine/src/history/review.h"

#include <algorithm>
#include <future>
#include <tuple>

#include <absl/container/flat_hash_map.h>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "core/src/diag.h"
#include "engine/src/external/declared.h"
#include "engine/src/answers/tier.h"

namespace tarv_engine::review {

namespace ec = tarv_code_domain::edge_category;

namespace {

int change_rank(std::string_view change) { return change == "added" ? 0 : change == "removed" ? 1 : 2; }

uint64_t tier_count(const ReviewCounts& c, const std::string& tier) {
  auto it = c.edges_by_tier.find(tier);
  return it == c.edges_by_tier.end() ? 0 : it->second;
}

struct KeyHash {
  size_t operator()(const EdgeKey& k) const {
    return absl::Hash<std::tuple<uint64_t, uint64_t, uint64_t>>()(
        std::tuple<uint64_t, uint64_t, uint64_t>(k.from.value, k.to.value, k.category.value));
  }
};
using FirstEdges = absl::flat_hash_map<EdgeKey, const tarv_core::Edge*, KeyHash>;

// The first edge of `graph` with each of the keys a row shows: one pass
// over the edges, keeping only those keys (a change shows a handful).
FirstEdges first_edges_of(const MergedGraph& graph, const std::vector<const std::vector<EdgeKey>*>& wanted) {
  FirstEdges out;
  for (const auto* keys : wanted)
    for (const EdgeKey& k : *keys) out.try_emplace(k, nullptr);
  if (out.empty()) return out;
  for (const tarv_core::Edge& e : graph.all_edges()) {
    auto it = out.find(EdgeKey{e.from, e.to, e.category});
    if (it != out.end() && it->second == nullptr) it->second = &e;
  }
  return out;
}

// The tests answer cut to `max` rows, its files those of the kept rows.
void cut_tests(tests_for::TestsFor& t, uint64_t max) {
  if (t.tests.size() <= max) return;
  t.tests.resize(max);
  std::set<std::string> files;
  for (const auto& h : t.tests)
    if (h.file) files.insert(*h.file);
  t.test_files.assign(files.begin(), files.end());
}

}  // namespace

ReviewEdge edge_row(std::string_view change, const EdgeKey& key, const answers::Locator& locator,
                    const tarv_core::Edge* edge) {
  ReviewEdge r;
  r.change = change;
  std::optional<tarv_code_domain::evidence::Evidence> ev;
  if (edge) {
    ev = tarv_code_domain::evidence::Evidence::of(*edge);
    auto [tier, note] = why::tier_of(ev ? &*ev : nullptr, *edge);
    r.tier = tier;
    r.note = std::move(note);
  } else {
    r.tier = "derived";
    r.note = "no evidence recorded";
  }
  r.from_qname = locator.locate(key.from).qname;
  r.to_qname = locator.locate(key.to).qname;
  r.category = ec::name(key.category);
  if (ev) {
    r.site_file = ev->file;
    if (ev->line) r.site_line = int64_t{*ev->line} + 1;
    r.emitter = ev->emitter;
  }
  return r;
}

std::vector<ReviewEdge> review_edges(const delta::RevDelta& d, const answers::Locator& base_locator,
                                     const answers::Locator& work_locator) {
  std::vector<ReviewEdge> rows;
  {
    std::vector<EdgeKey> changed_keys;
    changed_keys.reserve(d.delta.edges_changed.size());
    for (const auto& c : d.delta.edges_changed) changed_keys.push_back(c.key);
    const FirstEdges base_first = first_edges_of(d.base_build.graph, {&d.delta.edges_removed});
    const FirstEdges work_first = first_edges_of(d.work_build.graph, {&d.delta.edges_added, &changed_keys});
    auto find = [](const FirstEdges& m, const EdgeKey& k) -> const tarv_core::Edge* {
      auto it = m.find(k);
      return it == m.end() ? nullptr : it->second;
    };
    for (const EdgeKey& k : d.delta.edges_added) rows.push_back(edge_row("added", k, work_locator, find(work_first, k)));
    for (const EdgeKey& k : d.delta.edges_removed)
      rows.push_back(edge_row("removed", k, base_locator, find(base_first, k)));
    for (const auto& c : d.delta.edges_changed)
      rows.push_back(edge_row("reconfidenced", c.key, work_locator, find(work_first, c.key)));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const ReviewEdge& a, const ReviewEdge& b) {
    if (int x = check::tier_rank(a.tier), y = check::tier_rank(b.tier); x != y) return x < y;
    if (int x = change_rank(a.change), y = change_rank(b.change); x != y) return x < y;
    if (a.category != b.category) return a.category < b.category;
    if (a.from_qname != b.from_qname) return a.from_qname < b.from_qname;
    return a.to_qname < b.to_qname;
  });
  return rows;
}

tarv_core::Result<Review> review(const delta::RevDelta& d, const ReviewArgs& args) {
  Review r;
  diff_impact::DiffImpact impact = diff_impact::diff_impact_from_delta(d, args.impact);
  r.changed = std::move(impact.changed);
  r.impact = std::move(impact.impact);
  r.counts.impact = r.impact.results.size();
  if (r.impact.results.size() > args.max_impact) r.impact.results.resize(args.max_impact);

  auto tests = tests_for::tests_for_delta(d, args.tests);
  if (!tests) return tarv_core::Error{tests.error().message};
  r.tests = std::move(*tests);
  r.counts.tests = r.tests.tests.size() + r.tests.omitted;
  cut_tests(r.tests, args.max_tests);

  const MergedGraph& base_graph = d.base_build.graph;
  const MergedGraph& work_graph = d.work_build.graph;
  answers::Locator base_locator(base_graph), work_locator(work_graph);
  r.edges = review_edges(d, base_locator, work_locator);

  std::vector<check::Rule> rules = external::declared::declared_constraints(work_graph);
  // The rule indexes print nothing and each reads its own side only: they
  // build beside the two checks, whose lines keep their order.
  auto work_index = std::async(std::launch::async, [&] { return RuleIndex::build(work_graph, work_locator, rules); });
  auto base_index = std::async(std::launch::async, [&] { return RuleIndex::build(base_graph, base_locator, rules); });
  Side work{check::check_rules(work_graph, rules), {}, "working tree"};
  Side base{check::check_rules(base_graph, rules), {}, "base"};
  work.index = work_index.get();
  base.index = base_index.get();
  r.check_errors = work.report.errors;
  std::set<std::string> errored;
  for (const auto& [id, message] : work.report.errors) errored.insert(id);
  r.new_violations = compare(work, base, errored, "new", r.check_errors);
  r.resolved_violations = compare(base, work, errored, "resolved", r.check_errors);

  ReviewCounts& c = r.counts;
  for (const ReviewEdge& e : r.edges) {
    ++c.edges_by_tier[std::string(e.tier)];
    c.edges_added += e.change == "added";
    c.edges_removed += e.change == "removed";
  }
  c.nodes_changed = r.changed.size();
  c.seeds = r.impact.seeds.size();
  c.untested_seeds = r.tests.untested.size();
  c.new_violations = r.new_violations.size();
  c.resolved_violations = r.resolved_violations.size();
  r.base = d.answer.base;
  r.base_sha = d.base_sha;
  r.blocking = !r.new_violations.empty();
  tarv_core::diag::linef("[review] base={} changed={} seeds={} impact={} tests={} untested={} edges +{} -{} (fact={} "
                         "derived={} heuristic={}) violations new={} resolved={} blocking={}",
                         r.base, c.nodes_changed, c.seeds, c.impact, c.tests, c.untested_seeds, c.edges_added,
                         c.edges_removed, tier_count(c, "fact"), tier_count(c, "derived"), tier_count(c, "heuristic"),
                         c.new_violations, c.resolved_violations, r.blocking ? "true" : "false");
  return r;
}

tarv_core::Result<Review> review_vs_rev(std::string_view repo_path, std::string_view base, const ReviewArgs& args) {
  auto d = delta::graph_delta_vs_rev(repo_path, base, {tests_for::warm_reach_index});
  if (!d) return d.error();
  auto out = review(*d, args);
  delta::let_go(std::move(*d));
  return out;
}

std::string review_json(const Review& r) {
  tarv_core::json::Writer w;
  const ReviewCounts& c = r.counts;
  w.begin_object().member("base", r.base).member("base_sha", r.base_sha).key("counts").begin_object();
  w.member_u64("nodes_changed", c.nodes_changed).member_u64("seeds", c.seeds);
  w.member_u64("edges_added", c.edges_added).member_u64("edges_removed", c.edges_removed);
  w.member_u64("impact", c.impact).member_u64("tests", c.tests).member_u64("untested_seeds", c.untested_seeds);
  w.member_u64("new_violations", c.new_violations).member_u64("resolved_violations", c.resolved_violations);
  w.key("edges_by_tier").begin_object();
  for (const auto& [tier, n] : c.edges_by_tier) w.member_u64(tier, n);
  w.end_object().end_object().key("changed").begin_array();
  for (const auto& row : r.changed) diff_impact::write_changed(w, row);
  w.end_array().key("impact");
  answers::write_blast(w, r.impact);
  w.key("tests");
  tests_for::write_tests_for(w, r.tests);
  w.key("edges").begin_array();
  for (const ReviewEdge& e : r.edges) {
    w.begin_object().member("change", e.change).member("from_qname", e.from_qname).member("to_qname", e.to_qname);
    w.member("category", e.category).member("tier", e.tier);
    w.member_or_null("note", e.note);
    w.member_or_null("site_file", e.site_file);
    w.key("site_line");
    e.site_line ? w.i64(*e.site_line) : w.null();
    w.member_or_null("emitter", e.emitter);
    w.end_object();
  }
  w.end_array().key("new_violations").begin_array();
  for (const Violation& v : r.new_violations) check::write_violation(w, v);
  w.end_array().key("resolved_violations").begin_array();
  for (const Violation& v : r.resolved_violations) check::write_violation(w, v);
  w.end_array().key("check_errors").begin_array();
  for (const auto& [id, message] : r.check_errors) w.begin_array().string(id).string(message).end_array();
  w.end_array().member_bool("blocking", r.blocking).end_object();
  return w.take();
}

}  // namespace tarv_engine::review
