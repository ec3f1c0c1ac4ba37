#pragma once
// Type texts for local variables: the named type a type expression refers
// to, the type a value expression certainly has, and receiver-chain texts
// ("self.repo.Find()") that the repository build resolves later.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parsers/code/go/src/go_syntax.h"

namespace tarv_parser_go {

// The type-parameter names in scope, sorted (`sorted_type_params`), so that
// a name is looked up in them by bisection: a declaration may list very many.
using TypeParams = std::span<const std::string>;
std::vector<std::string> sorted_type_params(std::vector<std::string> names);
bool is_type_param(TypeParams sorted, std::string_view name);

bool is_predeclared_type(std::string_view name);
bool is_untyped_builtin(std::string_view name);

// Whether the index of `f[x]` or the argument list of `f[x](v)` is written
// as a type, so that the brackets instantiate a generic function rather than
// index a table of functions: a predeclared or exported type name (int,
// User, pkg.User), a pointer to one, or a composite type. A lower-case name
// is taken for an index variable (`handlers[i]()`).
bool is_type_argument(Node n, std::string_view src);

// "User" for *User, "pkg.List" for *pkg.List[int]; nothing for predeclared
// and composite types.
std::optional<std::string> go_type_ref(Node n, std::string_view src);
// The same for an expression in type position (the argument of `new`).
std::optional<std::string> type_expr_ref(Node n, std::string_view src, TypeParams type_params);
// The type text of a value: a named type, a chain text, or "" when unknown.
std::string go_value_type(Node n, std::string_view src, std::optional<std::string_view> receiver,
                          TypeParams type_params);
// The receiver-chain text of an expression: "self" for the receiver
// variable, "." between selectors, "()" after calls.
std::optional<std::string> chain_text(Node n, std::string_view src, std::optional<std::string_view> receiver);

}  // namespace tarv_parser_go
