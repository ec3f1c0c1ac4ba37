#pragma once
// Small syntax-tree helpers shared by every walk of the TypeScript parser.
//
// Node texts that are not valid UTF-8 read as the empty text. Children are
// listed with one tree cursor per call: indexing children one by one costs
// time proportional to the index in the runtime, and so does asking a node for
// its parent or siblings, which the walks avoid on their hot paths.
#include <cstdint>
#include <string_view>
#include <vector>

#include "parsers/ts/src/syntax.h"

namespace tarv_parser_typescript {

using tarv_ts::Node;

// The node's source text, or "" when the range is not valid UTF-8.
std::string_view text(Node n, std::string_view source);

// The named children of `n`, in source order.
std::vector<Node> named_children(Node n);
// Every child of `n`, named or not, in source order.
std::vector<Node> all_children(Node n);

// The first named child whose kind is not "comment".
Node first_named_non_comment(Node n);

// Whether one of the node's unnamed children (keywords, punctuation) has
// exactly the kind `token`.
bool has_token(Node n, std::string_view token);

// Whether the node has a named child other than a comment.
bool has_named_non_comment(Node n);

// Rows stored in records are 32-bit; tree-sitter rows already are.
inline uint32_t row_of(Node n) { return n.start_row(); }

}  // namespace tarv_parser_typescript
