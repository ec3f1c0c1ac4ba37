// The co-change gap audit and its gap rows.
#include "engine/src/rules/cochange_audit.h"

#include <algorithm>
#include <map>
#include <tuple>

#include <fmt/format.h>

#include "code-domain/src/edge_category.h"
#include "core/src/diag.h"
#include "engine/src/answers/coverage.h"
#include "engine/src/rules/gap_view.h"
#include "engine/src/external/signals.h"
#include "engine/src/answers/file_links.h"

namespace tarv_engine::gaps {

namespace {

// The text after the last dot of the last path component, none when the
// component has no dot other than a leading one.
std::optional<std::string_view> extension(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::optional<std::string> language(std::string_view path) {
  auto l = coverage::ext_to_language(path);
  return l ? std::optional<std::string>(std::string(*l)) : std::nullopt;
}

}  // namespace

std::vector<PairGap> cochange_audit(const tarv_graph::merged::MergedGraph& graph, std::string_view surface) {
  std::vector<const tarv_core::Edge*> edges;
  for (const tarv_core::Edge& e : graph.all_edges())
    if (e.category == tarv_code_domain::edge_category::CO_CHANGES) edges.push_back(&e);
  std::vector<PairGap> gaps;
  uint64_t pairs = 0, direct = 0, bridged = 0;
  if (!edges.empty()) {
    auto index = cochange::FileLinks::build(graph);
    if (!index.node_files.empty()) {
      struct Acc {
        uint32_t cochanges, ratio;
        tarv_core::NodeId lo, hi;
      };
      std::map<std::tuple<tarv_core::RepoId, std::string, std::string>, Acc> acc;
      for (const tarv_core::Edge* e : edges) {
        auto f = index.node_files.find(e->from);
        auto t = index.node_files.find(e->to);
        if (f == index.node_files.end() || t == index.node_files.end()) continue;
        if (f->second.second.empty() || t->second.second.empty()) continue;
        const std::string& ff = f->second.second.front();
        const std::string& tf = t->second.second.front();
        if (ff == tf) continue;
        auto counts = external::signals::pair_counts(e->cells);
        uint32_t cochanges = counts ? counts->cochanges : 0;
        uint32_t ratio = counts ? static_cast<uint32_t>(std::min<uint64_t>(counts->ratio_permille, UINT32_MAX)) : 0;
        bool from_lo = ff < tf;
        auto key = std::make_tuple(f->second.first, from_lo ? ff : tf, from_lo ? tf : ff);
        Acc a{cochanges, ratio, from_lo ? e->from : e->to, from_lo ? e->to : e->from};
        auto [it, fresh] = acc.emplace(std::move(key), a);
        if (!fresh && a.cochanges > it->second.cochanges) it->second = a;
      }
      pairs = acc.size();
      for (const auto& [key, a] : acc) {
        const auto& [repo, lo, hi] = key;
        auto link = index.link(repo, lo, hi);
        if (link == cochange::LinkClass::Direct) {
          ++direct;
          continue;
        }
        if (link == cochange::LinkClass::Bridged) {
          ++bridged;
          continue;
        }
        PairGap g{lo, hi, language(lo), language(hi), a.cochanges, a.ratio, false, a.lo, a.hi};
        if (g.lo_language && g.hi_language)
          g.cross_language = *g.lo_language != *g.hi_language;
        else
          g.cross_language = extension(lo) != extension(hi);
        gaps.push_back(std::move(g));
      }
    }
  }
  std::stable_sort(gaps.begin(), gaps.end(), [](const PairGap& a, const PairGap& b) {
    if (a.cochanges != b.cochanges) return a.cochanges > b.cochanges;
    if (a.lo_file != b.lo_file) return a.lo_file < b.lo_file;
    return a.hi_file < b.hi_file;
  });
  tarv_core::diag::linef("[cochange] pairs={} linked={} gaps={} (direct={} bridged={}) surface={}", pairs,
                         direct + bridged, gaps.size(), direct, bridged, surface);
  return gaps;
}

void cochange_rows(Collect& c) {
  for (PairGap& g : cochange_audit(c.graph, "gaps")) {
    auto located = c.locator.locate(g.lo_node);
    GapRow row;
    row.id = c.ids.id("cochange_no_edge", std::to_string(g.lo_node.value) + '\x1f' + g.hi_file);
    row.category = "cochange_no_edge";
    row.qname = std::move(located.qname);
    row.kind = std::move(located.kind);
    row.file = g.lo_file;
    row.line = located.line;
    row.detail = fmt::format("with={} ({}); cochanges={}; ratio_permille={}; languages={},{}", g.hi_file,
                             c.view.qname_or_unknown(g.hi_node), g.cochanges, g.ratio_permille,
                             g.lo_language.value_or("?"), g.hi_language.value_or("?"));
    if (g.cross_language) row.detail += "; cross_language";
    row.suggest = "edge";
    row.tier = "heuristic";
    c.rows.push_back(std::move(row));
  }
}

}  // namespace tarv_engine::gaps
