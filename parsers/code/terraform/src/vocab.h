#pragma once
// Every node kind, token and field name the Terraform parser reads from its
// grammar.
#include <array>
#include <string_view>

namespace tarv_parser_terraform::vocab {

inline constexpr std::string_view kinds[] = {
    "body", "block", "attribute", "identifier", "string_lit", "template_literal", "expression", "variable_expr",
    "get_attr",
};

inline constexpr std::string_view tokens[] = {"="};

inline constexpr std::array<std::string_view, 0> fields{};

}  // namespace tarv_parser_terraform::vocab
