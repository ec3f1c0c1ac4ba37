#pragma once
// Known extraction gaps per language and edge category: the coverage report,
// and the caveats an empty answer carries for the mechanisms it relied on.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/json_writer.h"
#include "graph/src/merged.h"
#include "graph/src/view.h"

namespace tarv_engine::coverage {

struct CoverageCaveat {
  std::string_view language;       // a language name or "*"
  std::string_view edge_category;  // a category name or "*"
  std::string_view note;
  std::string_view verify;
};

extern const std::array<CoverageCaveat, 35> kCaveats;

struct CoverageNote {
  std::string language;
  std::string edge_category;
  std::string note;
  std::string verify;
  uint64_t edges_found = 0;
};

void write_note(tarv_core::json::Writer& w, const CoverageNote& note);

// The language whose caveats a file takes, from the language table's row of
// the text after the path's last dot (the whole path when it holds none).
std::optional<std::string_view> ext_to_language(std::string_view path);
std::set<std::string> languages_present(const tarv_graph::view::GraphView& view);
std::map<std::string, uint64_t, std::less<>> edge_category_counts(const tarv_graph::merged::MergedGraph& graph);

std::vector<CoverageNote> coverage_report(const tarv_graph::merged::MergedGraph& graph);
// The JSON array of `coverage_report`.
std::string coverage_json(const tarv_graph::merged::MergedGraph& graph);
// `languages` absent: every language present in the graph.
std::vector<CoverageNote> caveats_for(const tarv_graph::merged::MergedGraph& graph,
                                      std::span<const std::string> mechanisms,
                                      const std::optional<std::vector<std::string>>& languages);

}  // namespace tarv_engine::coverage
