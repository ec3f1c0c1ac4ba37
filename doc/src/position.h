#pragma once
// The POSITION cell payload of a parsed node: the file as the parser received
// it and the 0-based rows of the node's first and last line. Readers that
// show a line to users add 1.
#include <string>
#include <string_view>

#include "parsers/ts/src/syntax.h"

namespace tarv_doc {

// {"file":"<path>","start_line":<row>,"end_line":<row>} for one node.
std::string position_json(tarv_ts::Node node, std::string_view path);

// The same for a declaration made of several nodes: from the start of
// `first` to the end of `last`.
std::string position_json_span(tarv_ts::Node first, tarv_ts::Node last, std::string_view path);

// The payload from rows directly, for producers without a syntax node.
std::string position_json_rows(std::string_view path, uint32_t start_row, uint32_t end_row);

}  // namespace tarv_doc
