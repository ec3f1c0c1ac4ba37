#pragma once
// Fixed vocabularies by which the route code recognises routers and route
// registrations of gin, chi, gorilla mux, echo, net/http, fiber and
// httprouter. Packages are matched by the local name written in the code.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parsers/code/go/src/go_syntax.h"

namespace tarv_parser_go {

enum class RouterType : uint8_t {
  Root,   // registrations carry no mount prefix
  Group,  // the prefix comes from callers or from where the value is assigned
};

std::optional<RouterType> router_type(Node type, std::string_view src);
// False when `src` holds none of the type names `router_type` knows: no type
// in it is then a router's.
bool may_name_router_types(std::string_view src);
// Whether the node can be a router constructor's call (`is_router_ctor`) or a
// group's (`.Group(...)`): its text names one of their methods.
bool may_make_router(Node n, std::string_view src);
bool is_router_ctor(Node n, std::string_view src);
// A call that makes a group of a router under a literal path: a router's
// Group with the path (gin, echo, fiber), or gorilla's PathPrefix with the
// path followed by Subrouter. Gives the router the group is made of and the
// path.
struct GroupCall {
  Node router;
  std::string_view path;
};
std::optional<GroupCall> group_call(Node n, std::string_view src);
// The verb of a registration method name ("Get" and "GET" give "GET";
// "Any" and "All" give "ANY").
std::optional<std::string_view> normalize_http_method(std::string_view name);
// The verb a string literal spells exactly ("GET" ... "CONNECT").
std::optional<std::string_view> method_literal(Node n, std::string_view src);
// A ServeMux pattern "VERB /path": the verb and the rest.
std::optional<std::pair<std::string_view, std::string>> method_pattern(Node n, std::string_view src);
// A ServeMux path without the "{$}" that may end it: "/items/{$}" serves
// "/items/" alone, so its route is "/items/", not a path with a parameter.
// Any other path is given back unchanged.
std::string_view without_end_anchor(std::string_view path);
// The verbs of a composite literal listing verb literals.
std::optional<std::vector<std::string_view>> method_list_literal(Node n, std::string_view src);
bool arg_is_url_path(Node arguments, std::string_view src);
bool first_arg_is_url_path(Node call, std::string_view src);
bool is_inner_of_methods_chain(Node call, std::string_view src);

}  // namespace tarv_parser_go
