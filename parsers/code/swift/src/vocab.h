#pragma once
// Every node kind, token and field name the Swift parser reads from its
// grammar; the grammar contract test resolves each one.
#include <string_view>

namespace tarv_parser_swift::vocab {

inline constexpr std::string_view kinds[] = {
    "additive_expression", "assignment", "bang", "bitwise_operation", "call_expression", "call_suffix", "class_body",
    "class_declaration", "comparison_expression", "computed_property", "conjunction_expression", "deinit_declaration",
    "disjunction_expression", "enum_class_body", "equality_expression", "function_declaration", "identifier",
    "import_declaration", "infix_expression", "init_declaration", "interpolated_expression", "line_str_text",
    "line_string_literal", "modifiers", "multiplicative_expression", "navigation_expression",
    "nil_coalescing_expression", "optional_type", "prefix_expression", "property_declaration", "protocol_body",
    "protocol_declaration", "range_expression", "self_expression", "simple_identifier", "subscript_declaration",
    "super_expression", "type_annotation", "type_identifier", "user_type", "value_argument", "value_argument_label",
    "value_arguments", "visibility_modifier", "willset_didset_block"};

inline constexpr std::string_view tokens[] = {
    "enum", "struct", "protocol", "actor", "class", "extension", "-", "+", "~", "["};

inline constexpr std::string_view fields[] = {
    "body", "bound_identifier", "computed_value", "declaration_kind", "end", "if_nil", "lhs", "name", "op",
    "operation", "result", "rhs", "suffix", "target", "value", "wrapped"};

}  // namespace tarv_parser_swift::vocab
