#pragma once
// Links documentation sections to the code names they write in backticks.
#include <string>
#include <string_view>
#include <vector>

#include "graph/src/merged.h"

namespace tarv_engine::passes {

inline constexpr size_t kDocLinkCap = 25;

// The pieces between backticks, in text order; an unpaired final backtick
// makes the rest of the text a span.
std::vector<std::string_view> backtick_spans(std::string_view text);
// The part after the last '.' or ':' (empty when the span ends in one).
std::string_view identifier_from_span(std::string_view span);

// The DOCUMENTS edges the pass appends, in order, and the lines it prints;
// read from the graph alone.
struct DocLinks {
  std::vector<tarv_core::Edge> edges;
  std::vector<std::string> lines;
};
DocLinks find_doc_links(const tarv_graph::merged::MergedGraph& graph);
// Prints the lines and appends the edges as cross edges.
void append_doc_links(tarv_graph::merged::MergedGraph& graph, DocLinks found);
// The two together.
void link_doc_sections(tarv_graph::merged::MergedGraph& graph);

}  // namespace tarv_engine::passes
