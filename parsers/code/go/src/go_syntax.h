#pragma once
// Syntax helpers shared by every walker of the Go parser: the grammar's field
// ids (resolved once), child iteration without quadratic index lookups, and
// the small readers every Part relies on (node text, pointer unwrapping,
// string literals).
#include <absl/container/inlined_vector.h>

#include <optional>
#include <string_view>

#include "parsers/ts/src/syntax.h"

namespace tarv_parser_go {

using tarv_ts::Node;

// Field ids of the Go grammar, looked up once per process.
struct GoFields {
  TSFieldId alias, arguments, body, element, field, function, key, left, length, name, operand,
      operator_, package, parameters, path, receiver, result, right, tag, type, type_arguments,
      type_parameters, value;
};
const GoFields& F();

using Kids = absl::InlinedVector<Node, 8>;

// The named children of `n`, in source order.
Kids named_children(Node n);
// Every child of `n`, named or not, in source order.
Kids all_children(Node n);
// The named children of `n` that stand under field `field`, in source order.
Kids field_children(Node n, TSFieldId field);

inline bool is(Node n, std::string_view kind) { return !n.is_null() && n.kind() == kind; }

// The first named child of `n` whose kind is `kind`, or a null node.
Node first_named_of_kind(Node n, std::string_view kind);
// The first named child, or a null node.
Node first_named(Node n);

// The node's text, or the empty text when it is not valid UTF-8.
std::string_view text_of(Node n, std::string_view src);

// Strips pointer types: *T and **T give T.
Node unwrap_pointer(Node n);

// The first named child that is not a comment, or a null node.
Node first_type_child(Node n);

// The inner text of a Go string literal (quotes removed, escapes kept), or
// nothing for any other node.
std::optional<std::string_view> string_literal_text(Node n, std::string_view src);

// Whether any child token of `n` has the kind `token`.
bool has_token(Node n, std::string_view token);

// A 0-based row as stored in 32-bit line fields.
inline uint32_t row_of(Node n) { return n.start_row(); }

}  // namespace tarv_parser_go
