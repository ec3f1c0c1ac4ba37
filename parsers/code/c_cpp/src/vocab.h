#pragma once
// Every node kind, token and field name the C and C++ parser reads. The C++
// lists hold for the C++ grammar; `c_kinds` is what C trees share of them.
#include <string_view>

namespace tarv_parser_c_cpp::vocab {

inline constexpr std::string_view kinds[] = {
    "declaration", "enum_specifier", "class_specifier", "union_specifier", "struct_specifier", "preproc_include",
    "using_declaration", "function_definition", "namespace_definition", "template_declaration",
    "linkage_specification", "preproc_if", "preproc_ifdef", "preproc_else", "preproc_elif", "preproc_elifdef",
    "declaration_list", "system_lib_string", "field_declaration", "template_parameter_list",
    "type_parameter_declaration", "optional_type_parameter_declaration", "variadic_type_parameter_declaration",
    "template_template_parameter_declaration", "type_identifier", "template_type", "primitive_type",
    "sized_type_specifier", "placeholder_type_specifier", "identifier", "namespace_identifier",
    "qualified_identifier", "field_identifier", "init_declarator", "pointer_declarator", "array_declarator",
    "attributed_declarator", "reference_declarator", "parenthesized_declarator", "function_declarator",
    "destructor_name", "operator_name", "template_function", "storage_class_specifier", "parameter_declaration",
    "optional_parameter_declaration", "variadic_parameter_declaration", "call_expression", "field_expression",
    "lambda_expression", "new_expression", "compound_literal_expression", "catch_clause", "for_range_loop",
};

inline constexpr std::string_view c_kinds[] = {
    "declaration", "enum_specifier", "union_specifier", "struct_specifier", "preproc_include", "function_definition",
    "preproc_if", "preproc_ifdef", "preproc_else", "preproc_elif", "preproc_elifdef", "system_lib_string",
    "field_declaration", "type_identifier", "primitive_type", "sized_type_specifier", "identifier",
    "field_identifier", "init_declarator", "pointer_declarator", "array_declarator", "attributed_declarator",
    "parenthesized_declarator", "function_declarator", "storage_class_specifier", "parameter_declaration",
    "call_expression", "field_expression", "compound_literal_expression",
};

inline constexpr std::string_view tokens[] = {"enum", "namespace"};

inline constexpr std::string_view fields[] = {
    "body", "name", "value", "path", "condition", "alternative", "declarator", "type", "parameters", "function",
    "argument", "field",
};

}  // namespace tarv_parser_c_cpp::vocab
