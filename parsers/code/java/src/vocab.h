#pragma once
// Every node kind, token and field name the Java parser reads from its
// grammar. The grammar contract test resolves each of them.
#include <string_view>

namespace tarv_parser_java::vocab {

inline constexpr std::string_view kinds[] = {
    "program", "class_declaration", "record_declaration", "interface_declaration", "enum_declaration",
    "import_declaration", "modifiers", "marker_annotation", "annotation", "element_value_pair",
    "element_value_array_initializer", "string_literal", "method_declaration", "constructor_declaration",
    "field_declaration", "enum_body_declarations", "enum_constant", "extends_interfaces", "super_interfaces",
    "superclass", "generic_type", "type_arguments", "type_identifier", "scoped_type_identifier",
    "formal_parameter", "method_invocation", "object_creation_expression", "field_access", "identifier",
    "lambda_expression", "method_reference", "binary_expression", "resource", "variable_declarator",
    "instanceof_expression", "catch_formal_parameter", "enhanced_for_statement", "type_pattern",
    "inferred_parameters", "record_pattern_component", "record_pattern", "break_statement",
    "continue_statement", "labeled_statement", "scoped_identifier", "line_comment", "block_comment", "true",
    "false", "null_literal", "character_literal", "hex_integer_literal", "octal_integer_literal",
    "binary_integer_literal", "decimal_integer_literal", "hex_floating_point_literal",
    "decimal_floating_point_literal", "super", "type_parameters", "type_parameter"};

inline constexpr std::string_view tokens[] = {"static", "final"};

inline constexpr std::string_view fields[] = {"name",       "body",      "superclass", "interfaces", "parameters",
                                              "declarator", "value",     "type",       "arguments",  "key",
                                              "object",     "field",  "type_parameters"};

}  // namespace tarv_parser_java::vocab
