// The co-change answer: link classes, row order, the top cut, the
// diagnostic line and the absence of an empty answer.
#include <algorithm>
#include <cmath>

#include <absl/container/flat_hash_map.h>

#include "core/src/diag.h"
#include "core/src/json_writer.h"
#include "engine/src/history/cochange.h"

namespace tarv_engine::cochange {

namespace {

constexpr std::string_view kUnlinkedNote = "no static link joins them (a blind spot, or coupling outside code)";

std::string plural(uint64_t n, std::string_view one, std::string_view many) {
  return std::string(n == 1 ? one : many);
}

absence::Absence empty_answer(const MergedGraph& graph, const std::vector<std::string>& query, const Rules& rules,
                              const CochangeParams& params, const MultiStats& stats,
                              const std::optional<std::string>& base) {
  std::string reason = "no_match";
  std::string note;
  if (!rules.has_history_edges && stats.snapshots == 0) {
    reason = "no_history";
    note =
        "no CO_CHANGES edge in this graph: it was built without a git-history snapshot (run `tarv history sync "
        "<repo>`, then rebuild)";
  } else if (query.empty()) {
    note = base ? "the working tree has no change against " + *base : "no query file was given";
  } else {
    note = fmt::format(
        "no co-change rule from the {} query {} ({} a MODULE; {} multi-file {} over {} {}) passes min_support={} "
        "min_confidence_permille={}",
        query.size(), plural(query.size(), "file", "files"), rules.mapped, stats.antecedents,
        plural(stats.antecedents, "antecedent", "antecedents"), stats.commits_scanned,
        plural(stats.commits_scanned, "commit", "commits"), params.min_support, params.min_confidence_permille);
    if (params.unlinked_only) note += " unlinked_only";
    if (params.top == 0) note += " top=0";
  }
  std::string text = base ? "rev " + *base : fmt::format("{}", fmt::join(query, ", "));
  absence::Absence a = absence::build(graph, text, reason, note, {"CO_CHANGES"}, std::nullopt);
  absence::log(a, "cochange");
  return a;
}

void write_strings(tarv_core::json::Writer& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const std::string& s : list) w.string(s);
  w.end_array();
}

}  // namespace

uint32_t permille_of_share(double share) {
  double p = std::round(share * 1000.0);  // halves away from zero
  if (!(p > 0)) return 0;
  if (p >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(p);
}

Cochange answer(const MergedGraph& graph, const std::vector<std::string>& query, Rules rules,
                const CochangeParams& params, const MultiStats& stats, const std::optional<std::string>& base) {
  if (!rules.best.empty() && !rules.links) rules.links = FileLinks::build(graph);
  absl::flat_hash_map<NodeId, std::string> qname_of;
  const tarv_graph::view::GraphView view(graph);
  auto module_qname = [&](const Rule& r) -> std::string {
    if (!r.module) return {};
    auto [it, fresh] = qname_of.try_emplace(*r.module);
    if (fresh)
      if (auto q = view.qname_of(*r.module)) it->second = *q;
    return it->second;
  };
  std::vector<std::pair<const Rule*, std::string>> ordered;
  ordered.reserve(rules.best.size());
  for (const auto& [key, rule] : rules.best) ordered.emplace_back(&rule, module_qname(rule));
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
    const Rule& x = *a.first;
    const Rule& y = *b.first;
    if (x.confidence_permille != y.confidence_permille) return x.confidence_permille > y.confidence_permille;
    if (x.support != y.support) return x.support > y.support;
    if (x.file != y.file) return x.file < y.file;
    return a.second < b.second;
  });

  Cochange out;
  uint64_t unlinked = 0;
  for (const auto& [rule, qname] : ordered) {
    if (out.rows.size() >= params.top) break;
    bool direct = false;
    bool bridged = false;
    for (const std::string& q : query) {
      LinkClass c = rules.links->link(rule->repo, rule->file, q);
      if (c == LinkClass::Direct) {
        direct = true;
        break;
      }
      if (c == LinkClass::Bridged) bridged = true;
    }
    LinkClass link = direct ? LinkClass::Direct : bridged ? LinkClass::Bridged : LinkClass::Unlinked;
    if (params.unlinked_only && link != LinkClass::Unlinked) continue;
    if (link == LinkClass::Unlinked) ++unlinked;
    out.rows.push_back(CochangeRow{rule->file, qname, rule->antecedent, rule->support, rule->antecedent_commits,
                                   rule->confidence_permille, link});
  }
  tarv_core::diag::linef(
      "[cochange-suggest] query_files={} unmapped={} candidates={} rows={} unlinked={} source=multi antecedents={} "
      "commits_scanned={}",
      query.size(), rules.unmapped.size(), rules.candidates, out.rows.size(), unlinked, stats.antecedents,
      stats.commits_scanned);
  if (out.rows.empty()) out.absence = empty_answer(graph, query, rules, params, stats, base);
  out.query_files = query;
  out.unmapped = std::move(rules.unmapped);
  return out;
}

Cochange cochange_multi(const MergedGraph& graph, const std::map<RepoId, std::string>& roots,
                        const std::vector<std::string>& files, const CochangeParams& params) {
  std::vector<std::string> query = normalise(files);
  Rules rules = pairwise_rules(graph, query, params.min_confidence_permille, params.min_support);
  MultiStats stats =
      multi_rules(graph, roots, query, params.min_confidence_permille, params.min_support, rules);
  return answer(graph, query, std::move(rules), params, stats, std::nullopt);
}

std::string cochange_json(const Cochange& c) {
  tarv_core::json::Writer w;
  w.begin_object().key("query_files");
  write_strings(w, c.query_files);
  w.key("unmapped");
  write_strings(w, c.unmapped);
  w.key("rows").begin_array();
  for (const CochangeRow& r : c.rows) {
    w.begin_object().member("file", r.file).member("module_qname", r.module_qname).key("antecedent");
    write_strings(w, r.antecedent);
    w.member_u64("support", r.support)
        .member_u64("antecedent_commits", r.antecedent_commits)
        .member_u64("confidence_permille", r.confidence_permille)
        .member("link", link_word(r.link))
        .member("source", r.antecedent.size() == 1 ? "pairwise" : "multi")
        .member("tier", "heuristic")
        .key("note");
    r.link == LinkClass::Unlinked ? w.string(kUnlinkedNote) : w.null();
    w.end_object();
  }
  w.end_array().key("absence");
  absence::write_absence(w, c.absence);
  w.end_object();
  return w.take();
}

}  // namespace tarv_engine::cochange
