#pragma once
// Follows `this.x` and `this.m()` to the expression that holds their value,
// within the class that encloses the use and on the same static or instance
// side: a readonly field's initialiser, a getter or a parameterless method
// whose body is one return statement.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "parsers/ts/src/syntax.h"

namespace tarv_parser_typescript {

using tarv_ts::Node;

struct ThisClass {
  Node body;  // the class body
  bool is_static = false;
};

// The class whose `this` the node sees; arrow functions are transparent,
// `function`s are not.
std::optional<ThisClass> this_class(Node node);

// The expression `this.name` reads at `node`.
std::optional<Node> class_member_value(std::string_view name, Node node, std::string_view source);

// The method name of a call `this.name()` without arguments.
std::optional<std::string_view> this_zero_arg_call(Node call, std::string_view source);

// The single returned expression of the same-class method `name`.
std::optional<Node> same_class_method_return(Node call, std::string_view name, std::string_view source);

// The expression of a body that consists of one return statement.
std::optional<Node> sole_return(Node function);

}  // namespace tarv_parser_typescript
