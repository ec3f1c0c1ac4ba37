// Every node kind, token and field name the Go parser reads must exist in the
// loaded grammar; a grammar upgrade that renames one fails here instead of
// silently producing fewer records.
#include <gtest/gtest.h>

#include <string_view>

#include "parsers/ts/src/syntax.h"

using tarv_ts::Grammar;

TEST(GoGrammarContract, NodeKindsTokensAndFieldsResolve) {
  constexpr std::string_view kinds[] = {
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
      "true", "false", "iota", "block", "argument_list"};
  for (auto k : kinds) EXPECT_TRUE(tarv_ts::has_kind(Grammar::Go, k)) << k;
  constexpr std::string_view tokens[] = {":=", "=", "&", "<-", "chan"};
  for (auto t : tokens) EXPECT_TRUE(tarv_ts::has_kind(Grammar::Go, t, false)) << t;
  constexpr std::string_view fields[] = {
      "name", "type", "value", "path", "alias", "receiver", "parameters", "result", "body", "type_parameters",
      "type_arguments", "tag", "package", "element", "length", "key", "operand", "field", "function",
      "arguments", "operator", "left", "right"};
  for (auto f : fields) EXPECT_NE(tarv_ts::field_id(Grammar::Go, f), 0) << f;
}
