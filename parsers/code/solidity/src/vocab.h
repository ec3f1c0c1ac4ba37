#pragma once
// Every node kind, token and field name the Solidity parser reads from its
// grammar.
#include <string_view>

namespace tarv_parser_solidity::vocab {

inline constexpr std::string_view kinds[] = {
    "import_directive", "enum_declaration", "struct_declaration", "library_declaration", "contract_declaration",
    "interface_declaration", "inheritance_specifier", "identifier", "event_definition", "function_definition",
    "state_variable_declaration", "call_expression", "member_expression", "emit_statement", "expression", "true",
    "false", "string", "number_literal", "string_literal", "boolean_literal", "hex_string_literal",
    "unicode_string_literal", "event_parameter", "error_parameter", "parameter", "struct_expression", "comment",
};

inline constexpr std::string_view tokens[] = {"import", "emit"};

inline constexpr std::string_view fields[] = {
    "name", "body", "ancestor", "value", "function", "object", "property", "return_type", "source", "type",
};

}  // namespace tarv_parser_solidity::vocab
