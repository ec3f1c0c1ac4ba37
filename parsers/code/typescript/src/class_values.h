#pragma once
// Follows `this.x` and `this.m()` to the expression that holds their value,
// within the class that encloses the use and on the same static or instance
// side: a readonly field's initialiser, a getter or a parameterless method
// whose body is one return statement.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <absl/container/flat_hash_map.h>

#include "parsers/code/typescript/src/local_const.h"
#include "parsers/ts/src/syntax.h"

namespace tarv_parser_typescript {

using tarv_ts::Node;

struct ThisClass {
  Node body;  // the class body
  bool is_static = false;
};

class ClassMembers;

// The class whose `this` the node sees; arrow functions are transparent,
// `function`s are not. `members`, when given, keeps the path from the root
// and the answer found above each arrow function across calls.
std::optional<ThisClass> this_class(Node node, ClassMembers* members = nullptr);

// What each class body of one file's tree declares, read once per body: the
// first field, getter and plain method of each name on each side, so that
// many `this.x` uses in one large class do not scan its members once each.
// Lives no longer than the tree.
class ClassMembers {
 public:
  struct Body {
    // Keyed by side ('s' static, 'i' instance) followed by the member name.
    absl::flat_hash_map<std::string, Node> fields, getters, methods;
  };
  const Body& of(Node class_body, std::string_view source);

 private:
  friend std::optional<ThisClass> this_class(Node node, ClassMembers* members);
  KeptPath path_;
  // Arrow function -> the class its `this` is, found by a climb above it.
  absl::flat_hash_map<const void*, std::optional<ThisClass>> above_arrow_;
  absl::flat_hash_map<const void*, Body> bodies_;
};

// The expression `this.name` reads at `node`. `members`, when given, keeps
// what the file's class bodies declare across calls.
std::optional<Node> class_member_value(std::string_view name, Node node, std::string_view source,
                                       ClassMembers* members = nullptr);

// The method name of a call `this.name()` without arguments.
std::optional<std::string_view> this_zero_arg_call(Node call, std::string_view source);

// The single returned expression of the same-class method `name`.
std::optional<Node> same_class_method_return(Node call, std::string_view name, std::string_view source,
                                             ClassMembers* members = nullptr);

// The expression of a body that consists of one return statement.
std::optional<Node> sole_return(Node function);

}  // namespace tarv_parser_typescript
