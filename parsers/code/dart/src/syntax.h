#pragma once
// The tree helpers every Dart pass reads the syntax tree through: child
// listings without quadratic index lookups, UTF-8-checked text, selector
// classification, and the grammar's shapes that the passes name by role
// (the members of a class body, the name and value of a declarator).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parsers/ts/src/syntax.h"

namespace tarv_parser_dart {

using tarv_ts::all_children;
using tarv_ts::first_named_child_of_kind;
using tarv_ts::Kids;
using tarv_ts::named_children;
using tarv_ts::Node;
using tarv_ts::text_of;

inline bool is(Node n, std::string_view kind) { return !n.is_null() && n.kind() == kind; }
// Line and documentation comments alike.
bool is_comment(Node n);

// The named children without comments.
Kids comment_free_children(Node n);

// The text of the first named child of kind "identifier".
std::optional<std::string> find_identifier(Node n, std::string_view src);
// Pre-order search from `n` itself (explicit stack); a null node when none.
Node first_descendant_of_kind(Node n, std::string_view kind);
// The same, with the nodes from `n` down to the found node's parent in
// `above` (empty when none is found): the runtime finds a parent by walking
// down from the root, so a caller that climbs from a deep find reads them here.
Node first_descendant_of_kind(Node n, std::string_view kind, std::vector<Node>& above);
// The "function_body" that follows `n` among its siblings, comments skipped.
Node sibling_body(Node n);
// The same for the child at `i` of an already listed `children`: the
// top-level walk uses it so that a file of many declarations costs no
// sibling scans.
Node sibling_body(const Kids& children, size_t i);

struct SelectorPart {
  enum class Kind { Member, Args, TypeArgs, Other };
  Kind kind = Kind::Other;
  std::string_view name;  // for Member
};
SelectorPart selector_part(Node selector, std::string_view src);

// The name of a "static_final_declaration" or "initialized_identifier": its
// first named child.
Node declarator_name(Node n);
// The value after "=", or a null node.
Node declarator_value(Node n);

// One member of a class, enum or extension body: a run of annotations and
// comments, then a "declaration" (with its ";") or a "method_signature" and
// its "function_body". The grammar keeps this grouping hidden, so the body's
// children are regrouped here.
struct ClassMember {
  Node first;  // the first annotation, else the holder
  Node last;   // the body, else the holder
  Kids kids;   // [declaration] or [method_signature, function_body?]
};
std::vector<ClassMember> class_members(Node body);

// The text of a byte range when it lies in `src` and is valid UTF-8.
std::optional<std::string_view> span_text(std::string_view src, uint32_t begin, uint32_t end);

}  // namespace tarv_parser_dart
