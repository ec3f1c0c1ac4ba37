#pragma once
// Every node kind, token and field name the Python parser compares against.
// The grammar contract test resolves each of them in the loaded grammar, so a
// grammar upgrade that renames one fails a test instead of silently
// producing fewer records.
#include <string_view>

namespace tarv_parser_python::vocab {

inline constexpr std::string_view kinds[] = {
    "module", "comment", "block", "expression_statement", "decorated_definition", "decorator",
    "class_definition", "function_definition", "typed_parameter", "typed_default_parameter", "identifier",
    "import_statement", "import_from_statement", "future_import_statement", "aliased_import", "wildcard_import",
    "assignment", "call", "attribute", "keyword_argument", "list_splat", "dictionary_splat", "list", "tuple", "set",
    "subscript", "string", "string_start", "string_content", "interpolation", "concatenated_string",
    "binary_operator", "parenthesized_expression", "with_statement", "with_item", "as_pattern",
    "as_pattern_target", "if_statement", "elif_clause", "else_clause", "try_statement", "except_clause",
    "finally_clause"};

inline constexpr std::string_view tokens[] = {"+", "@", "."};

inline constexpr std::string_view fields[] = {
    "name", "body", "parameters", "return_type", "superclasses", "definition", "module_name", "alias", "left",
    "right", "type", "function", "arguments", "object", "attribute", "value", "operator", "expression"};

}  // namespace tarv_parser_python::vocab
