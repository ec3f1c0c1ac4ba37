#include "engine/src/overlay_loop/trial.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "code-domain/src/overlay/tarv_config.h"
#include "core/src/diag.h"
#include "engine/src/pipeline/steps/driver.h"
#include "engine/src/overlay_loop/overlay_file.h"
#include "engine/src/rules/gaps.h"

namespace tarv_engine::overlay_loop::trial {

using tarv_core::Error;
using tarv_core::Result;

namespace {

// Whether the paths after the first name no other repository: each is the
// first's directory again (under another spelling or through a link) or no
// directory at all. The build of several trees would pass over them and,
// keeping one tree, save its build snapshot of every trial text in the
// repository's own `.tarv`; the trial then builds the first alone. The
// lines the build would print for the paths passed over are printed once.
bool names_one_repository(const std::vector<std::string>& paths) {
  struct stat first {};
  if (paths.empty() || ::stat(paths.front().c_str(), &first) != 0 || !S_ISDIR(first.st_mode)) return false;
  for (size_t i = 1; i < paths.size(); ++i) {
    struct stat st {};
    const bool dir = ::stat(paths[i].c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (dir && (st.st_dev != first.st_dev || st.st_ino != first.st_ino)) return false;
  }
  for (size_t i = 1; i < paths.size(); ++i) {
    struct stat st {};
    if (::stat(paths[i].c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      tarv_core::diag::linef("[build] skipped: {}: the same directory as {}", paths[i], paths.front());
    else
      tarv_core::diag::linef("[build] skipped: not a directory: {}", paths[i]);
  }
  return true;
}

}  // namespace

Trial::Trial(std::vector<std::string> paths, std::string surface)
    : primary_(paths.empty() ? std::string() : paths.front()), surface_(std::move(surface)) {
  if (paths.size() > 1 && names_one_repository(paths)) paths.resize(1);
  if (paths.size() == 1) source_ = cache::ParseCache::load(primary_);
  else source_ = std::move(paths);
}

Result<size_t> Trial::measure(const std::string& text) {
  auto seen = std::find(texts_.begin(), texts_.end(), text);
  if (seen != texts_.end()) return static_cast<size_t>(seen - texts_.begin());
  build::BuildOptions options;
  options.overlay_text = text;
  options.overlay = true;
  build::BuildOutcome outcome =
      std::holds_alternative<cache::ParseCache>(source_)
          ? build::generate_one_inner(primary_, primary_, &std::get<cache::ParseCache>(source_), options)
          : build::generate_many_opts(std::get<std::vector<std::string>>(source_), true, options);
  if (!outcome) return outcome.error();
  const auto& built = outcome.value();
  Measured m;
  m.counts = gaps::graph_counts(built.graph);
  gaps::GapsOptions gopts;
  gopts.surface = surface_;
  auto report = gaps::gaps_report(built.graph, {}, gopts);
  if (!report.ok()) return report.error();
  for (const gaps::GapRow& row : report->rows) m.ids.insert(row.id);
  texts_.push_back(text);
  measured_.push_back(std::move(m));
  return texts_.size() - 1;
}

void Trial::finish() {
  auto* c = std::get_if<cache::ParseCache>(&source_);
  if (!c) return;
  if (auto err = c->save_changed(primary_))
    tarv_core::diag::linef("[incremental] {}: warning: failed to save parse cache: {}", primary_, *err);
}

GraphDelta GraphDelta::between(const gaps::GraphCounts& before, const gaps::GraphCounts& after) {
  return GraphDelta{gaps::deltas(before.nodes_by_kind, after.nodes_by_kind),
                    gaps::deltas(before.edges_by_category, after.edges_by_category),
                    gaps::deltas(before.gaps_by_category, after.gaps_by_category)};
}

void GraphDelta::write(tarv_core::json::Writer& w) const {
  w.begin_object().key("nodes");
  gaps::write_delta(w, nodes);
  w.key("edges");
  gaps::write_delta(w, edges);
  w.key("gaps");
  gaps::write_delta(w, gaps);
  w.end_object();
}

StanzaTrial stanza_trial(const writer::StanzaRef& stanza, const Measured& base, const Measured& with,
                         const Measured& without) {
  StanzaTrial t;
  t.stanza = stanza.handle();
  t.gaps = stanza.gaps;
  for (const std::string& id : stanza.gaps)
    if (base.ids.contains(id) && !with.ids.contains(id) && without.ids.contains(id)) t.closes.push_back(id);
  t.marginal = GraphDelta::between(without.counts, with.counts);
  const bool no_rise =
      std::none_of(t.marginal.gaps.begin(), t.marginal.gaps.end(), [](const auto& kv) { return kv.second > 0; });
  t.verdict = !t.closes.empty() && no_rise ? std::string_view("keep") : gaps::verdict(without.counts, with.counts);
  return t;
}

namespace {

void write_strings(tarv_core::json::Writer& w, const std::vector<std::string>& v) {
  w.begin_array();
  for (const std::string& s : v) w.string(s);
  w.end_array();
}

}  // namespace

std::string TryReport::to_json() const {
  tarv_core::json::Writer w;
  w.begin_object().key("stanzas").begin_array();
  for (const StanzaTrial& s : stanzas) {
    w.begin_object().member("stanza", s.stanza).key("gaps");
    write_strings(w, s.gaps);
    w.key("closes");
    write_strings(w, s.closes);
    w.key("marginal");
    s.marginal.write(w);
    w.member("verdict", s.verdict).end_object();
  }
  w.end_array().key("base");
  base.write(w);
  w.key("with");
  with.write(w);
  w.key("delta");
  delta.write(w);
  w.member("verdict", verdict).key("closed");
  write_strings(w, closed);
  w.member_u64("builds", builds).end_object();
  return w.take();
}

Result<TryReport> try_candidate(const std::vector<std::string>& repo_paths, std::string_view candidate_text,
                                const TrySettings& settings) {
  namespace tc = tarv_code_domain::tarv_config;
  if (repo_paths.empty()) return Error{"overlay try: no repo paths"};
  OverlayFile file = read_overlay_file(repo_paths.front());
  if (file.failure) return Error{fmt::format("{}: cannot read: {}", tc::kOverlayFile, *file.failure)};
  if (file.not_utf8) return Error{fmt::format("{}: not valid UTF-8", tc::kOverlayFile)};
  // The loader drops a byte-order mark and so does the merge: measured
  // without it, a file that has one is the same text as the merged one when
  // nothing is added, and as a stanza's leave-one-out text, not one build more.
  const std::string base_text = file.exists ? std::string(writer::drop_bom(file.text)) : std::string("version = 1\n");

  auto candidate = writer::into_result(writer::scan(candidate_text));
  if (!candidate.ok()) return candidate.error();
  auto merged = writer::merge(file.exists ? std::optional<std::string_view>(file.text) : std::nullopt, *candidate,
                              std::nullopt);
  if (!merged.ok()) return merged.error();
  const std::string surface = settings.surface.empty() ? "engine" : settings.surface;
  // A build of several trees passes over one that is not a directory and
  // hands the overlay text to the first it keeps: the candidate would stand
  // in for another repository's overlay.
  if (struct stat st {};
      repo_paths.size() > 1 && (::stat(repo_paths.front().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
    return Error::invalid_argument("not a directory: " + repo_paths.front());

  Trial trial(repo_paths, surface);
  auto base = trial.measure(base_text);
  if (!base.ok()) return base.error();
  auto with = trial.measure(merged->text);
  if (!with.ok()) return with.error();
  std::vector<size_t> without;
  if (settings.leave_one_out) {
    for (const auto& [stanza, at] : merged->placed) {
      auto text = merged->without(stanza);
      if (!text.ok()) return text.error();
      auto m = trial.measure(*text);
      if (!m.ok()) return m.error();
      without.push_back(*m);
    }
  }
  trial.finish();

  TryReport r;
  const Measured& b = trial.measured(*base);
  const Measured& w = trial.measured(*with);
  size_t votes[3] = {0, 0, 0};
  for (size_t i = 0; i < without.size(); ++i) {
    r.stanzas.push_back(stanza_trial(merged->placed[i].first, b, w, trial.measured(without[i])));
    std::string_view v = r.stanzas.back().verdict;
    ++votes[v == "keep" ? 0 : v == "review" ? 1 : 2];
  }
  std::set<std::string_view> listed;
  for (const auto& [stanza, at] : merged->placed)
    for (const std::string& id : stanza.gaps)
      if (b.ids.contains(id) && !w.ids.contains(id) && listed.insert(id).second) r.closed.push_back(id);
  r.delta = GraphDelta::between(b.counts, w.counts);
  r.verdict = gaps::verdict(b.counts, w.counts);
  r.base = b.counts;
  r.with = w.counts;
  r.builds = trial.builds();
  tarv_core::diag::linef(
      "[overlay] try repo={} stanzas={} builds={} verdicts keep={} review={} drop={} gaps {}\u2192{} closed={} "
      "surface={}",
      repo_paths.front(), merged->placed.size(), r.builds, votes[0], votes[1], votes[2], b.counts.total_gaps(),
      w.counts.total_gaps(), r.closed.size(), surface);
  return r;
}

}  // namespace tarv_engine::overlay_loop::trial
