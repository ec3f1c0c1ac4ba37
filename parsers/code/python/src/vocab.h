#pragma once
// Every node kind, token and field name the Python parser compares against.
// The grammar contract test resolves each of them in the loaded grammar, so a
// grammar upgrade that renames one fails a test instead of silently
// producing fewer records.
#include <string_view>

namespace tarv_parser_python::vocab {

inline constexpr std::string_view kinds[] = {
    "module", "comment", "block", "expression_statement", "decorated_definition", "decorator",
    "class_definition", "function_definition", "parameters", "identifier", "typed_parameter",
    "typed_default_parameter", "default_parameter", "list_splat_pattern", "dictionary_splat_pattern",
    "import_statement", "import_from_statement", "future_import_statement", "aliased_import", "dotted_name",
    "relative_import", "import_prefix", "wildcard_import", "assignment", "augmented_assignment", "call",
    "attribute", "argument_list", "keyword_argument", "list", "tuple", "string", "string_content",
    "escape_sequence", "interpolation", "concatenated_string", "binary_operator", "parenthesized_expression",
    "with_statement", "with_clause", "with_item", "as_pattern", "as_pattern_target", "type", "subscript",
    "generic_type", "lambda", "await", "return_statement", "if_statement", "try_statement"};

inline constexpr std::string_view tokens[] = {"+", "%", "def", "class", "async"};

inline constexpr std::string_view fields[] = {
    "name",  "body",     "parameters", "return_type", "superclasses", "definition", "module_name", "alias",
    "left",  "right",    "type",       "function",    "arguments",    "object",     "attribute",   "value",
    "operator"};

}  // namespace tarv_parser_python::vocab
