#pragma once
// Every node kind, token and field name the Kotlin parser reads from its
// grammar. The grammar contract test resolves each of them ("ERROR" is the
// runtime's own kind and is not listed).
#include <string_view>

namespace tarv_parser_kotlin::vocab {

inline constexpr std::string_view kinds[] = {
    "source_file", "import", "qualified_identifier", "class_declaration", "object_declaration", "companion_object",
    "class_body", "enum_class_body", "function_declaration", "property_declaration", "variable_declaration",
    "multi_variable_declaration", "identifier", "modifiers", "property_modifier", "class_modifier", "getter", "setter",
    "property_delegate", "secondary_constructor", "user_type", "nullable_type", "function_type",
    "parenthesized_type", "type_arguments", "type_projection", "type_parameters", "type_modifiers",
    "type_constraints", "delegation_specifiers", "delegation_specifier", "constructor_invocation",
    "explicit_delegation", "primary_constructor", "class_parameters", "class_parameter",
    "function_value_parameters", "parameter", "function_body", "call_expression", "navigation_expression",
    "this_expression", "super_expression", "annotated_lambda", "lambda_literal", "value_arguments",
    "value_argument", "string_literal", "multiline_string_literal", "catch_block", "assignment",
    "constructor_delegation_call", "annotation", "collection_literal", "binary_expression",
    "parenthesized_expression", "float_literal", "number_literal", "character_literal", "unary_expression",
    "block_comment", "line_comment"};

inline constexpr std::string_view tokens[] = {"interface", "*", "as", "val", "var", "super", "=", "+", "\""};

inline constexpr std::string_view fields[] = {"name", "left", "right", "operator"};

}  // namespace tarv_parser_kotlin::vocab
