#pragma once
// Every node kind, token and field name the Dart parser reads from its
// grammar; the grammar contract test resolves each one.
#include <string_view>

namespace tarv_parser_dart::vocab {

inline constexpr std::string_view kinds[] = {
    "additive_expression", "additive_operator", "annotation", "argument", "argument_part", "arguments", "assignment_expression", "await_expression", "block",
    "cascade_section", "catch_clause", "catch_parameters", "class_body", "class_definition", "combinator",
    "comment", "conditional_assignable_selector", "configurable_uri", "const_builtin", "const_object_expression",
    "constant_constructor_signature", "constructor_signature", "decimal_floating_point_literal",
    "decimal_integer_literal", "declaration", "documentation_comment", "enum_body", "enum_constant",
    "enum_declaration", "extension_body", "extension_declaration", "extension_type_declaration", "false",
    "factory_constructor_signature", "final_builtin", "for_loop_parts", "formal_parameter", "formal_parameter_list",
    "function_body", "function_expression", "function_signature", "function_type", "getter_signature",
    "hex_integer_literal", "identifier", "identifier_list", "import_or_export", "import_specification", "inferred_type",
    "initialized_identifier", "initialized_identifier_list", "initialized_variable_definition", "initializers",
    "interfaces", "label", "library_import", "list_pattern", "local_function_declaration", "map_pattern",
    "method_signature", "mixin_declaration", "mixins", "named_argument", "new_expression", "null_literal",
    "nullable_type", "object_pattern", "operator_signature", "optional_formal_parameters",
    "parenthesized_expression", "pattern_variable_declaration", "record_literal", "record_pattern", "record_type",
    "redirecting_factory_constructor_signature", "redirection", "relational_expression", "relational_operator",
    "return_statement", "selector", "setter_signature", "static_final_declaration", "static_final_declaration_list",
    "string_literal", "superclass", "template_substitution", "this", "true", "type_arguments", "type_identifier",
    "unary_expression", "unconditional_assignable_selector", "uri", "variable_pattern", "void_type"};

inline constexpr std::string_view tokens[] = {
    "'", "\"", "'''", "\"\"\"", "r'", "r\"", "r'''", "r\"\"\"", ".", "?.", "=", "?\?=", "<", ">", "?", "as", "show",
    "hide", "operator", "var", "late", "static", "external", "Function", "covariant"};

inline constexpr std::string_view fields[] = {"body", "class", "interfaces", "left", "name", "representation",
                                              "right", "superclass"};

}  // namespace tarv_parser_dart::vocab
