#pragma once
// Every node kind, anonymous token and field name the Go parser reads from
// its grammar. The grammar contract test checks each against the grammar
// the parser is built with, so a rename in a grammar upgrade fails a test
// instead of silently producing fewer records.
#include <string_view>

namespace tarv_parser_go::vocab {

inline constexpr std::string_view kinds[] = {
    "source_file", "package_clause", "comment", "import_declaration", "import_spec", "import_spec_list",
    "var_declaration", "var_spec", "var_spec_list", "const_declaration", "const_spec", "type_declaration",
    "type_spec", "type_alias", "type_parameter_declaration", "function_declaration", "method_declaration",
    "parameter_list", "parameter_declaration", "variadic_parameter_declaration", "struct_type",
    "field_declaration_list", "field_declaration", "interface_type", "method_elem", "type_elem",
    "type_identifier", "qualified_type", "pointer_type", "generic_type", "type_arguments",
    "parenthesized_type", "slice_type", "array_type", "implicit_length_array_type", "map_type",
    "channel_type", "function_type", "negated_type", "statement_list", "return_statement",
    "expression_list", "short_var_declaration", "assignment_statement", "range_clause",
    "receive_statement", "type_switch_statement", "call_expression", "selector_expression", "identifier",
    "unary_expression", "composite_literal", "keyed_element", "literal_element", "literal_value",
    "parenthesized_expression", "type_assertion_expression", "func_literal", "interpreted_string_literal",
    "raw_string_literal", "int_literal", "float_literal", "imaginary_literal", "rune_literal", "nil",
    "true", "false", "iota", "block", "argument_list", "index_expression", "type_conversion_expression",
    "package_identifier"};

inline constexpr std::string_view tokens[] = {":=", "=", "&", "*", "<-", "chan"};

inline constexpr std::string_view fields[] = {
    "name", "type", "value", "path", "alias", "receiver", "parameters", "result", "body", "type_parameters",
    "type_arguments", "tag", "package", "element", "length", "key", "operand", "field", "function", "index",
    "arguments", "operator", "left", "right"};

}  // namespace tarv_parser_go::vocab
