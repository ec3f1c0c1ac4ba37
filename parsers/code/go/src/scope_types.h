#pragma once
// Which named type each variable of one Go function certainly holds. The map
// is conservative: a name bound twice with different types, or once from a
// value whose type cannot be read, is left out.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "parsers/code/go/src/go_syntax.h"

namespace tarv_parser_go {

using VarTypes = std::map<std::string, std::string>;

struct ScopeTypes {
  VarTypes types;
  std::set<std::string> ambiguous;

  void bind(std::string_view name, std::optional<std::string> type);
};

// Variable name to type name ("Server", "gin.Engine") for a function or
// method declaration and its body.
VarTypes scope_types(Node decl, Node body, std::string_view src);
// The same over the body's listing (see `list_body_nodes`).
VarTypes scope_types(Node decl, BodyNodes body_nodes, std::string_view src);

std::optional<std::string> qualified_name(std::string_view package, std::string_view name);
// The type name a type expression denotes (pointers and type arguments dropped).
std::optional<std::string> struct_type_name(Node t, std::string_view src);
// The type name a value expression certainly has (&T{}, T{}, new(T)).
std::optional<std::string> value_struct_type(Node v, std::string_view src);

}  // namespace tarv_parser_go
