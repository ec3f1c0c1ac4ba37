#include "engine/src/answers/coverage.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/position.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/repo/languages.h"
#include "core/src/json_reader.h"
#include "core/src/pool.h"

namespace tarv_engine::coverage {

namespace {

using CategoryCounts = std::map<std::string, uint64_t, std::less<>>;

// The whole-graph scans below, once per graph state.
std::shared_ptr<const CategoryCounts> counts_of(const tarv_graph::merged::MergedGraph& graph) {
  return graph.derived().get<CategoryCounts>("answers.category-counts", graph.shape(),
                                             [&] { return edge_category_counts(graph); });
}

std::shared_ptr<const std::set<std::string>> languages_of(const tarv_graph::merged::MergedGraph& graph) {
  return graph.derived().get<std::set<std::string>>("answers.languages", graph.shape(),
                                                    [&] { return languages_present(tarv_graph::view::GraphView(graph)); });
}

template <typename Keep>
std::vector<CoverageNote> select(const tarv_graph::merged::MergedGraph& graph, Keep keep) {
  const CategoryCounts& counts = *counts_of(graph);
  std::vector<CoverageNote> out;
  for (const auto& row : kCaveats) {
    if (!keep(row)) continue;
    auto it = counts.find(row.edge_category);
    out.push_back(CoverageNote{std::string(row.language), std::string(row.edge_category), std::string(row.note),
                               std::string(row.verify), it == counts.end() ? 0 : it->second});
  }
  return out;
}

}  // namespace

void write_note(tarv_core::json::Writer& w, const CoverageNote& note) {
  w.begin_object()
      .member("language", note.language)
      .member("edge_category", note.edge_category)
      .member("note", note.note)
      .member("verify", note.verify)
      .member_u64("edges_found", note.edges_found)
      .end_object();
}

std::optional<std::string_view> ext_to_language(std::string_view path) {
  // The text after the last dot of the whole path, or the whole path.
  size_t dot = path.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  const tarv_code_domain::languages::Language* row = tarv_code_domain::languages::of_extension(ext);
  if (!row) return std::nullopt;
  return row->caveats;
}

std::set<std::string> languages_present(const tarv_graph::view::GraphView& view) {
  // Every POSITION cell is read: blocks of nodes on the pool, each listing
  // the few languages it meets (the language table's own texts), joined
  // after.
  using Block = tarv_graph::view::GraphView::NodeBlock;
  constexpr size_t kNodeBlock = 16384;
  const std::vector<std::vector<std::string_view>> met =
      tarv_core::pool::par_map_ordered(view.node_blocks(kNodeBlock), [&](const Block& b) {
        std::vector<std::string_view> langs;
        for (size_t i = b.first; i < b.end; ++i)
          for (const auto& c : view.node_at(b.graph, i).cells()) {
            if (c.cell_type != tarv_code_domain::cell_type::POSITION) continue;
            auto pos = tarv_code_domain::cells::read<tarv_code_domain::cells::Position>(c);
            if (!pos || !pos->file) continue;
            const std::optional<std::string_view> lang = ext_to_language(*pos->file);
            if (lang && std::find(langs.begin(), langs.end(), *lang) == langs.end()) langs.push_back(*lang);
          }
        return langs;
      });
  std::set<std::string> out;
  for (const auto& langs : met) out.insert(langs.begin(), langs.end());
  return out;
}

std::map<std::string, uint64_t, std::less<>> edge_category_counts(const tarv_graph::merged::MergedGraph& graph) {
  std::map<tarv_core::EdgeCategoryId, uint64_t> by_id;
  for (const auto& e : graph.all_edges()) ++by_id[e.category];
  std::map<std::string, uint64_t, std::less<>> out;
  for (const auto& [id, n] : by_id) out[std::string(tarv_code_domain::edge_category::name(id))] += n;
  return out;
}

std::vector<CoverageNote> coverage_report(const tarv_graph::merged::MergedGraph& graph) {
  const std::set<std::string>& langs = *languages_of(graph);
  if (langs.contains("kotlin"))
    std::fprintf(stderr, "[coverage] kotlin: residual rows declared for calls/heritage/imports/routes/http clients\n");
  if (langs.contains("c_cpp")) std::fprintf(stderr, "[coverage] c_cpp: residual rows declared for calls/imports\n");
  return select(graph, [&](const CoverageCaveat& row) {
    return row.language == "*" || langs.contains(std::string(row.language));
  });
}

std::string coverage_json(const tarv_graph::merged::MergedGraph& graph) {
  tarv_core::json::Writer w;
  w.begin_array();
  for (const auto& n : coverage_report(graph)) write_note(w, n);
  w.end_array();
  return w.take();
}

std::vector<CoverageNote> caveats_for(const tarv_graph::merged::MergedGraph& graph,
                                      std::span<const std::string> mechanisms,
                                      const std::optional<std::vector<std::string>>& languages) {
  if (mechanisms.empty()) return {};
  std::shared_ptr<const std::set<std::string>> present;
  if (!languages) present = languages_of(graph);
  std::set<std::string> given;
  if (languages) given.insert(languages->begin(), languages->end());
  const std::set<std::string>& langs = languages ? given : *present;
  return select(graph, [&](const CoverageCaveat& row) {
    bool lang_ok = row.language == "*" || langs.contains(std::string(row.language));
    bool cat_ok = row.edge_category == "*" ||
                  std::find(mechanisms.begin(), mechanisms.end(), row.edge_category) != mechanisms.end();
    return lang_ok && cat_ok;
  });
}

}  // namespace tarv_engine::coverage
