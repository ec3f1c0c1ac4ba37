#pragma once
// Every node kind, token and field the Scala parser reads from its grammar.
#include <string_view>

namespace tarv_parser_scala::vocab {

inline constexpr std::string_view kinds[] = {
    "package_clause", "import_declaration", "class_definition", "object_definition", "package_object", "trait_definition",
    "function_definition", "val_definition", "var_definition", "generic_type", "stable_type_identifier",
    "type_identifier", "annotation", "ascription_expression", "parameter", "class_parameter", "parameters",
    "type_parameters", "generic_function", "call_expression", "field_expression", "identifier",
    "lambda_expression", "string", "interpolated_string_expression", "interpolated_string", "interpolation",
    "assignment_expression",
};
inline constexpr std::string_view tokens[] = {"case", "using", "implicit"};
inline constexpr std::string_view fields[] = {
    "name", "extend", "type", "type_parameters", "class_parameters", "body", "value", "arguments", "parameters",
    "function", "type_arguments", "field", "interpolator", "left", "right",
};

}  // namespace tarv_parser_scala::vocab
