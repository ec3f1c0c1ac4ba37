#pragma once
// Reads the URL argument of a client call statically: literals and templates
// directly, one-argument builder calls that wrap a literal, and at most one
// hop through a local constant, a same-class readonly field or getter, or a
// same-class parameterless method.
#include <optional>
#include <string>
#include <string_view>

#include "parsers/code/typescript/src/acc.h"
#include "parsers/code/typescript/src/lookups.h"
#include "parsers/ts/src/syntax.h"

namespace tarv_parser_typescript {

using tarv_ts::Node;

// `lookups`, when given, keeps what was read of the file's tree across calls.
PathArg classify_at(Node node, std::string_view source, bool allow_indirect, UrlLookups* lookups = nullptr);
// The template text a candidate keeps is cut to at most this many bytes, at a
// character boundary.
inline constexpr size_t kMaxTemplateBytes = 4096;
PathArg classify_template(Node template_node, std::string_view source);
std::optional<PathArg> builder_literal(Node call, std::string_view source, ClassMembers* members = nullptr);
// The first string literal met (its source text, quotes included). `memo`,
// when given, keeps the answer of every subtree searched across calls.
std::optional<std::string_view> find_first_string_literal(
    Node node, std::string_view source, absl::flat_hash_map<const void*, Node>* memo = nullptr);
// An indirect result counts only when it leads to something that looks like a path.
PathArg indirect(PathArg inner, PathVia via);

}  // namespace tarv_parser_typescript
