#pragma once
// Every node kind, token and field name the C# parser reads from its grammar.
#include <string_view>

namespace tarv_parser_csharp::vocab {

inline constexpr std::string_view kinds[] = {
    "compilation_unit", "using_directive", "global_statement", "namespace_declaration",
    "file_scoped_namespace_declaration", "declaration_list", "class_declaration", "struct_declaration",
    "record_declaration", "interface_declaration", "enum_declaration", "modifier", "base_list", "argument_list",
    "primary_constructor_base_type", "parameter_list", "parameter", "method_declaration", "constructor_declaration",
    "field_declaration", "property_declaration", "variable_declaration", "variable_declarator",
    "bracketed_argument_list", "integer_literal", "real_literal", "string_literal", "verbatim_string_literal",
    "raw_string_literal", "character_literal", "boolean_literal", "null_literal", "attribute_list", "attribute",
    "attribute_argument_list", "attribute_argument", "predefined_type", "invocation_expression",
    "member_access_expression", "identifier", "lambda_expression", "anonymous_method_expression",
    "local_function_statement", "object_creation_expression", "interpolated_string_expression", "string_content",
    "escape_sequence", "interpolation", "string_literal_content", "raw_string_content", "argument", "generic_name",
    "type_argument_list", "alias_qualified_name", "qualified_name", "nullable_type", "implicit_parameter",
    "preproc_if", "preproc_elif", "preproc_else",
};

inline constexpr std::string_view tokens[] = {";"};

inline constexpr std::string_view fields[] = {
    "name", "body", "type", "parameters", "expression", "function", "arguments",
};

}  // namespace tarv_parser_csharp::vocab
