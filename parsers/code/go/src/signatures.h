#pragma once
// Method signatures, return types, receivers and single-string bodies of Go
// declarations.
#include <optional>
#include <string>
#include <string_view>

#include "parsers/code/go/src/go_syntax.h"
#include "parsers/code/go/src/type_refs.h"

namespace tarv_parser_go {

// "(A,B)(R,S)" with names and package qualifiers dropped; nothing when the
// parameters or the result contain a syntax error.
std::optional<std::string> go_signature(Node params, Node result, std::string_view src);
// The named type of the first result, or nothing.
std::optional<std::string> result_type(Node result, std::string_view src, TypeParams type_params);

struct Receiver {
  std::optional<std::string> name;       // the receiver variable
  std::optional<std::string> type_name;  // base type name without pointer or type arguments
};
Receiver parse_receiver(Node receiver_list, std::string_view src);
std::string extract_type_name(Node type, std::string_view src);
// The one string literal a body returns when returning it is all it does.
std::optional<std::string> single_string_return(Node body, std::string_view src);

}  // namespace tarv_parser_go
