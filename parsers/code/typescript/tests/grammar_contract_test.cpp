// Every node kind, keyword and field name the parser tests for exists in the
// TypeScript grammar it is built with; a grammar update that renames one
// would otherwise silently yield fewer records.
#include <gtest/gtest.h>

#include <string_view>

#include "parsers/ts/src/syntax.h"

namespace {

using tarv_ts::Grammar;

constexpr std::string_view kNamedKinds[] = {
    "program", "comment", "ERROR", "import_statement", "import_clause", "namespace_import", "named_imports",
    "import_specifier", "export_statement", "lexical_declaration", "variable_declaration", "variable_declarator",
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
    "required_parameter", "optional_parameter", "predefined_type", "type_identifier", "nested_type_identifier",
    "generic_type", "union_type", "literal_type",
};

constexpr std::string_view kTokens[] = {"get", "set", "static", "readonly", "const"};

constexpr std::string_view kFields[] = {
    "source", "declaration", "name", "alias", "value", "body", "parameters", "parameter", "type", "pattern",
    "decorator", "function", "arguments", "type_arguments", "object", "property", "key", "left", "constructor",
    "initializer", "kind",
};

TEST(GrammarContract, KindsTokensAndFieldsResolve) {
  for (std::string_view k : kNamedKinds) EXPECT_TRUE(tarv_ts::has_kind(Grammar::TypeScript, k, true)) << k;
  for (std::string_view t : kTokens) EXPECT_TRUE(tarv_ts::has_kind(Grammar::TypeScript, t, false)) << t;
  for (std::string_view f : kFields) EXPECT_NE(tarv_ts::field_id(Grammar::TypeScript, f), 0) << f;
  // The plain dialect has no JSX; a class expression is called "class".
  EXPECT_FALSE(tarv_ts::has_kind(Grammar::TypeScript, "jsx_element", true));
  EXPECT_FALSE(tarv_ts::has_kind(Grammar::TypeScript, "class_expression", true));
}

}  // namespace
