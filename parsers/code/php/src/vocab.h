#pragma once
// Every node kind, token and field name the PHP parser reads from its
// grammar; the grammar contract test resolves each one.
#include <string_view>

namespace tarv_parser_php::vocab {

inline constexpr std::string_view kinds[] = {
    "abstract_modifier", "anonymous_function", "argument", "assignment_expression", "attribute", "attribute_group",
    "base_clause", "binary_expression", "class_declaration", "encapsed_string", "enum_declaration",
    "escape_sequence", "function_call_expression", "function_definition", "interface_declaration",
    "member_call_expression", "method_declaration", "name", "namespace_definition", "namespace_name",
    "namespace_use_clause", "namespace_use_declaration", "namespace_use_group", "nullsafe_member_call_expression",
    "object_creation_expression", "program", "property_declaration", "property_element",
    "property_promotion_parameter", "qualified_name", "relative_name", "scoped_call_expression", "simple_parameter",
    "static_modifier", "string", "string_content", "trait_declaration", "variable_name"};

inline constexpr std::string_view tokens[] = {"const", "function", "."};

inline constexpr std::string_view fields[] = {"alias",      "arguments", "attributes", "body",   "default_value",
                                              "function",   "left",      "name",       "object", "operator",
                                              "parameters", "right",     "scope",      "type"};

}  // namespace tarv_parser_php::vocab
