#pragma once
// Pure readers of decorators, string literals and type names over the
// TypeScript syntax tree. None of them writes anything or fails.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parsers/ts/src/syntax.h"

namespace tarv_parser_typescript {

using tarv_ts::Node;

// The decorator's name: the callee of a call, else the expression, cut after
// its last '.'. `@core.Injectable()` gives "Injectable".
std::optional<std::string_view> decorator_name(Node decorator, std::string_view source);

// The class's own decorators, then those of its parent (the export statement
// when decorators are written before `export`).
std::vector<Node> class_decorators(Node class_node);
// The same for a class whose parent is known: the decorators of the file's
// root are read once per file and kept in `root_decorators`.
std::vector<Node> class_decorators(Node class_node, Node parent, std::optional<std::vector<Node>>& root_decorators);

// The earliest decorator of the run of decorators directly before `node` among
// its named siblings.
std::optional<Node> first_decorator(Node node);
// The same, for the member at `index` of an already listed run of siblings.
std::optional<Node> first_decorator_in(const tarv_ts::Kids& siblings, size_t index);

// Whether a method carries the `get` or `set` keyword.
bool is_accessor(Node method);

// The callee of a call. The grammar reads `await api.get<T>(url)` and
// `void api.post<T>(url)` as calls whose callee is `await api.get` or
// `void api.post`; the callee is then the expression the operator applies to.
Node call_function(Node call);

// The first method named exactly "constructor" in a class body.
std::optional<Node> find_constructor(Node class_body, std::string_view source);

// A plain string or a template without substitutions, unquoted.
std::optional<std::string> literal_string(Node node, std::string_view source);

// The plain string value of the first `name` pair of an object literal.
std::optional<std::string> object_string_prop(Node object, std::string_view source);

// The class a type names: generic and dotted names give their simple name; a
// union stands for its one member besides undefined and null.
std::optional<std::string_view> class_type_name(Node type, std::string_view source);

// `class_type_name` of the first named child of a type annotation.
std::optional<std::string_view> annotated_class_type(Node annotation, std::string_view source);

// The factory a field initialiser calls: `signal` for signal(...), `input`
// for input.required(...).
std::optional<std::string_view> signal_factory_name(Node callee, std::string_view source);

}  // namespace tarv_parser_typescript
