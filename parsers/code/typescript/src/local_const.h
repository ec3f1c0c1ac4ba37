#pragma once
// Finds the initialiser of the `const` a plain identifier refers to, with
// JavaScript's scoping: parameters, catch parameters, loop variables, function
// names and hoisted `var`s shadow; a declaration after the use or around it
// hides an outer constant. Only the one file's tree is consulted.
#include <optional>
#include <string_view>
#include <vector>

#include "parsers/ts/src/syntax.h"

namespace tarv_parser_typescript {

using tarv_ts::Node;

std::optional<Node> local_const_value(Node identifier, std::string_view source);

// Whether a binding pattern introduces `name` (defaults inside destructuring
// patterns count too).
bool binds_name(Node pattern, std::string_view name, std::string_view source);
// Whether a declaration, or an expression used as a loop initialiser, binds `name`.
bool declaration_binds(Node node, std::string_view name, std::string_view source);
// Whether a function's parameters bind `name`.
bool params_bind(Node function, std::string_view name, std::string_view source);
// Whether a `var` in the function's body (outside nested functions and classes) binds `name`.
bool hoists_var(Node function, std::string_view name, std::string_view source);
// The statements of a block in the order the lookup scans them.
tarv_ts::Kids scope_statements(Node block);

}  // namespace tarv_parser_typescript
