#pragma once
// Type shapes: compact, whitespace-free texts describing the structure of a
// Go type expression. Spacing, parameter names, struct tags, package
// qualifiers and the order of interface elements do not change a shape, so
// shapes compare type aliases and method sets across files.
#include <string>
#include <string_view>
#include <vector>

#include "parsers/code/go/src/go_syntax.h"

namespace tarv_parser_go {

// Appends the shape of the type node `n`. Walks with an explicit stack, so
// deeply nested types cost heap, not call stack.
void push_type_shape(Node n, std::string_view src, std::string& out);
// Appends the node's text without any White_Space character.
void push_compact(Node n, std::string_view src, std::string& out);
// Appends one shape per parameter name ("..." before a variadic type),
// separated by ","; returns how many.
size_t append_type_list(Node params, std::string_view src, std::string& out);
// Appends the shapes of a result (none, one, or one per result) likewise.
size_t append_result_list(Node result, std::string_view src, std::string& out);
// The shape of an interface element or type argument.
std::string type_elem_shape(Node n, std::string_view src);
// "chan", "<-chan" or "chan<-".
std::string_view channel_direction(Node n);

}  // namespace tarv_parser_go
