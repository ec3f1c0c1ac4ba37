#pragma once
// Every node kind, token and field name the Rust parser reads from its
// grammar.
#include <string_view>

namespace tarv_parser_rust::vocab {

inline constexpr std::string_view kinds[] = {
    "struct_item", "enum_item", "trait_item", "mod_item", "impl_item", "const_item", "static_item", "function_item",
    "attribute_item", "use_declaration", "field_declaration_list", "field_declaration", "enum_variant",
    "float_literal", "string_literal", "integer_literal", "boolean_literal", "raw_string_literal", "string_content",
    "line_comment", "block_comment", "type_identifier", "scoped_type_identifier", "reference_type", "generic_type",
    "lifetime", "type_binding", "identifier", "scoped_identifier", "self", "crate", "super", "use_as_clause",
    "use_list", "scoped_use_list", "use_wildcard", "call_expression", "field_expression", "macro_invocation",
    "token_tree", "struct_expression", "struct_pattern", "metavariable", "primitive_type", "function_type",
    "function_signature_item", "parameter", "self_parameter", "match_arm", "let_condition", "for_expression",
    "closure_parameters", "let_declaration", "mut_pattern", "ref_pattern", "mutable_specifier",
    "shorthand_field_identifier", "range_pattern", "closure_expression", "field_pattern", "reference_expression",
    "generic_function", "type_parameter", "declaration_list",
};

inline constexpr std::string_view tokens[] = {"#", "!", "[", "(", ".", "::", "?", ",", "struct", "let", "fn", "if"};

inline constexpr std::string_view fields[] = {
    "name", "body", "type", "trait", "value", "argument", "path", "alias", "list", "function", "field", "macro",
    "pattern", "parameters", "type_arguments", "arguments", "condition", "type_parameters",
};

}  // namespace tarv_parser_rust::vocab
