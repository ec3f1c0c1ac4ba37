#pragma once
// Links documentation sections to the code names they write in backticks.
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

void link_doc_sections(tarv_graph::merged::MergedGraph& graph);

}  // namespace tarv_engine::passes
