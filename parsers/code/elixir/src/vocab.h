#pragma once
// Every node kind, token and field the Elixir parser reads from its grammar.
#include <string_view>

namespace tarv_parser_elixir::vocab {

inline constexpr std::string_view kinds[] = {
    "call",   "arguments", "do_block", "identifier", "alias",          "atom",    "dot",
    "string", "sigil",     "boolean",  "comment",    "unary_operator", "keywords", "pair",
    "anonymous_function", "quoted_content", "interpolation", "escape_sequence", "binary_operator",
};
inline constexpr std::string_view tokens[] = {"@", "when"};
inline constexpr std::string_view fields[] = {"target", "left", "right", "operator", "operand", "key", "value"};

}  // namespace tarv_parser_elixir::vocab
