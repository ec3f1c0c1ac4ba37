#pragma once
// Reads the URL argument of a client call statically: literals and templates
// directly, one-argument builder calls that wrap a literal, and at most one
// hop through a local constant, a same-class readonly field or getter, or a
// same-class parameterless method.
#include <optional>
#include <string>
#include <string_view>

#include "parsers/code/typescript/src/acc.h"
#include "parsers/code/typescript/src/class_values.h"
#include "parsers/ts/src/syntax.h"

namespace tarv_parser_typescript {

using tarv_ts::Node;

// `names` and `members`, when given, keep what the file's blocks bind and
// what its class bodies declare across calls.
PathArg classify_at(Node node, std::string_view source, bool allow_indirect, ScopeNames* names = nullptr,
                    ClassMembers* members = nullptr);
PathArg classify_template(Node template_node, std::string_view source);
std::optional<PathArg> builder_literal(Node call, std::string_view source);
// The first string literal met (its source text, quotes included).
std::optional<std::string_view> find_first_string_literal(Node node, std::string_view source);
// An indirect result counts only when it leads to something that looks like a path.
PathArg indirect(PathArg inner, PathVia via);

}  // namespace tarv_parser_typescript
