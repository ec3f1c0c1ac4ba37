// Sites whose topic was not read at the call: bound to the one queue the
// file declares, explained by another site, or collected in a placeholder.
#include <algorithm>

#include <fmt/format.h>

#include "core/src/ascii.h"
#include "core/src/diag.h"
#include "parsers/code/extractors/src/queues/emitter.h"

namespace tarv_code_extractors::queues {

namespace qt = queue_topic;
using tarv_core::Confidence;
using tarv_core::diag::linef;

namespace {

bool overlap(const QueueSite& a, const QueueSite& b) { return a.start < b.end && b.start < a.end; }

struct DeclaredGroup {
  QueueFramework framework;
  std::vector<std::string> names;
  uint64_t unread = 0;
};

std::string_view reason_word(Explained k) {
  switch (k) {
    case Explained::Overlap: return "overlap";
    case Explained::Named: return "named";
    case Explained::Declare: return "declare";
  }
  return "overlap";
}

}  // namespace

void bind_declared_queues(Emitter& e) {
  std::vector<DeclaredGroup> groups;
  for (const QueueNeedle& row : e.mode.declarations) {
    auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& x) { return x.framework == row.framework; });
    if (g == groups.end()) g = groups.insert(groups.end(), DeclaredGroup{row.framework, {}, 0});
    if (e.text.find(row.needle) == std::string_view::npos) continue;
    if (row.gated()) {
      const std::string& low = e.lowered();
      if (std::none_of(row.imports.begin(), row.imports.end(),
                       [&](std::string_view w) { return !w.empty() && low.find(w) != std::string::npos; }))
        continue;
    }
    const ConstResolver* resolver = row.rule.reads_expressions() ? e.resolver : nullptr;
    for (const auto& hit : qt::scan_guarded(e.text, row.needle, row.rule, e.guard)) {
      std::optional<std::string> name;
      if (hit.topic) {
        name = hit.topic;
      } else if (hit.expr && resolver) {
        if (auto value = (*resolver)(*hit.expr); value && qt::fold_topic(*value)) {
          ++e.counters.folded;
          name = qt::fold_topic(*value)->name;
        } else {
          ++e.counters.unresolved;
        }
      }
      if (!name) {
        ++g->unread;
        continue;
      }
      if (std::find(g->names.begin(), g->names.end(), *name) == g->names.end()) g->names.push_back(std::move(*name));
    }
  }

  for (const DeclaredGroup& g : groups) {
    std::vector<size_t> candidates;
    for (size_t i = 0; i < e.sites.size(); ++i) {
      const QueueSite& s = e.sites[i];
      if (s.framework != g.framework || s.resolved || s.no_identity) continue;
      bool covered = false;
      for (size_t j = 0; j < e.sites.size() && !covered; ++j)
        covered = j != i && e.sites[j].framework == g.framework && (e.sites[j].resolved || e.sites[j].bound) &&
                  overlap(s, e.sites[j]);
      if (!covered) candidates.push_back(i);
    }
    if (candidates.empty()) continue;
    if (g.names.size() != 1 || g.unread != 0) {
      if (e.debug)
        linef("[queues] declare-unbound declared={} framework={} file={}", g.names.size() + g.unread,
              variant_name(g.framework), e.path);
      continue;
    }
    const std::string& name = g.names[0];
    std::vector<std::pair<std::string_view, size_t>> per_needle;
    for (size_t i : candidates) {
      QueueSite& s = e.sites[i];
      if (e.record_site(name, g.framework, Confidence::Medium, e.lines.line_of(s.start), s.start))
        e.fired_on(s.needle, s.rule, g.framework, name);
      s.bound = e.find(name, g.framework);
      if (s.bound && s.slot) e.push_handlers(s, *s.bound, s.row);
      auto n = std::find_if(per_needle.begin(), per_needle.end(), [&](const auto& p) { return p.first == s.needle; });
      if (n == per_needle.end()) per_needle.emplace_back(s.needle, 1);
      else ++n->second;
    }
    if (e.debug)
      for (const auto& [needle, count] : per_needle)
        linef("[queues] declare-bound queue={} framework={} consume='{}' consumes={} file={}", name,
              variant_name(g.framework), needle, count, e.path);
  }
}

std::optional<Explanation> explain_hit(const std::vector<QueueSite>& sites, size_t i,
                                       const std::vector<size_t>& named) {
  if (i >= sites.size()) return std::nullopt;
  const QueueSite& site = sites[i];
  if (site.bound) return Explanation{Explained::Declare, std::nullopt};
  bool no_identity = false;
  for (size_t j = 0; j < sites.size(); ++j) {
    const QueueSite& other = sites[j];
    if (j == i || other.framework != site.framework || !overlap(site, other)) continue;
    if (other.resolved || other.bound) return Explanation{Explained::Overlap, other.resolved ? other.resolved : other.bound};
    no_identity = no_identity || other.no_identity;
  }
  if (no_identity) return Explanation{Explained::Overlap, std::nullopt};
  if (!named.empty() && !site.has_expr)
    return Explanation{Explained::Named, named.size() == 1 ? std::optional<size_t>(named[0]) : std::nullopt};
  return std::nullopt;
}

void place_unresolved(Emitter& e) {
  const size_t existing = e.records.size();
  auto named_of = [&](QueueFramework f) {
    std::vector<size_t> out;
    for (size_t i = 0; i < existing; ++i)
      if (e.records[i].framework == f) out.push_back(i);
    return out;
  };
  for (const UnresolvedRow& row : e.unresolved) {
    const std::vector<size_t> named = named_of(row.framework);
    std::vector<std::optional<Explanation>> why;
    for (size_t s : row.sites) why.push_back(explain_hit(e.sites, s, named));
    const bool all_explained = std::all_of(why.begin(), why.end(), [](const auto& w) { return w.has_value(); });
    if (!all_explained) {
      const std::string topic = fmt::format("unresolved:{}", placeholder_word(row.framework));
      const QueueSite* first = row.sites.empty() ? nullptr : &e.sites[row.sites[0]];
      const size_t start = first ? first->start : 0;
      if (e.record_site(topic, row.framework, Confidence::Weak, e.lines.line_of(start), start)) {
        Pending& p = e.records.back();
        p.order = row.records_then;
        p.direct = false;
        p.row = row.row;
        e.fired_on(row.needle, row.rule, row.framework, topic);
      }
      auto record = e.find(topic, row.framework);
      if (record && row.slot)
        for (size_t s : row.sites) e.push_handlers(e.sites[s], *record, row.row);
      continue;
    }
    uint64_t dropped = 0;
    std::vector<std::string_view> reasons;
    for (size_t k = 0; k < row.sites.size(); ++k) {
      const Explanation& x = *why[k];
      std::string_view word = reason_word(x.kind);
      if (std::find(reasons.begin(), reasons.end(), word) == reasons.end()) reasons.push_back(word);
      if (!row.slot || x.kind == Explained::Declare) continue;
      const QueueSite& site = e.sites[row.sites[k]];
      auto found = handlers_at(e.text, site.start, row.needle, *row.slot);
      if (x.record) push_row_callbacks(e.callbacks, e.records[*x.record].id, std::move(found), row.row);
      else dropped += found.size();
    }
    if (e.debug)
      linef("[queues] tag-suppressed needle='{}' framework={} side={} by={} file={}{}", row.needle,
            variant_name(row.framework), e.mode.side, fmt::join(reasons, ","), e.path,
            dropped ? fmt::format(" callbacks_dropped={}", dropped) : std::string());
  }
}

}  // namespace tarv_code_extractors::queues
