#pragma once
// Every node kind, keyword and field name the TypeScript parser reads from
// its grammar. The grammar contract test checks each against the grammar the
// parser is built with, so a rename in a grammar update fails a test instead
// of silently producing fewer records.
#include <string_view>

namespace tarv_parser_typescript::vocab {

inline constexpr std::string_view kinds[] = {
    "program", "comment", "ERROR", "import_statement", "import_clause", "namespace_import", "named_imports",
    "import_specifier", "export_statement", "export_clause", "export_specifier", "namespace_export", "lexical_declaration", "variable_declaration", "variable_declarator",
    "function_declaration", "generator_function_declaration", "function_expression", "generator_function",
    "arrow_function", "class_declaration", "abstract_class_declaration", "class", "class_heritage", "extends_clause",
    "implements_clause", "class_body", "method_definition", "abstract_method_signature", "public_field_definition",
    "class_static_block", "decorator", "interface_declaration", "extends_type_clause", "enum_declaration",
    "enum_assignment", "expression_statement", "statement_block", "switch_body", "catch_clause", "for_statement",
    "for_in_statement", "return_statement", "call_expression", "new_expression", "member_expression", "arguments",
    "object", "pair", "pair_pattern", "shorthand_property_identifier_pattern", "assignment_expression",
    "augmented_assignment_expression", "as_expression", "non_null_expression", "satisfies_expression",
    "parenthesized_expression", "string", "template_string", "template_substitution", "string_fragment", "identifier",
    "property_identifier", "private_property_identifier", "this", "super", "true", "false", "number",
    "required_parameter", "optional_parameter", "formal_parameters", "object_pattern", "array_pattern", "rest_pattern",
    "assignment_pattern", "object_assignment_pattern", "predefined_type", "type_identifier", "nested_type_identifier",
    "generic_type", "union_type", "literal_type",
};

inline constexpr std::string_view tokens[] = {"get", "set", "static", "readonly", "const"};

inline constexpr std::string_view fields[] = {
    "source", "declaration", "name", "alias", "value", "body", "parameters", "parameter", "type", "pattern",
    "decorator", "function", "arguments", "type_arguments", "object", "property", "key", "left", "right",
    "constructor", "initializer", "kind",
};

}  // namespace tarv_parser_typescript::vocab
