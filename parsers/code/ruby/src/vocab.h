#pragma once
// Every node kind and field name the Ruby parser reads from its grammar; the
// grammar contract test resolves each one.
#include <string_view>

namespace tarv_parser_ruby::vocab {

inline constexpr std::string_view kinds[] = {
    "array", "assignment", "block", "call", "chained_string", "class", "constant", "delimited_symbol",
    "destructured_left_assignment", "do_block", "escape_sequence", "identifier", "instance_variable", "interpolation",
    "keyword_parameter", "left_assignment_list", "method", "module", "operator_assignment", "optional_parameter",
    "pair", "scope_resolution", "self", "simple_symbol", "singleton_class", "singleton_method", "string",
    "string_content", "true"};

inline constexpr std::string_view tokens[] = {"||="};

inline constexpr std::string_view fields[] = {"arguments", "block",      "body",     "key",   "left",
                                              "method",    "name",       "operator", "parameters", "receiver",
                                              "right",     "superclass", "value"};

}  // namespace tarv_parser_ruby::vocab
