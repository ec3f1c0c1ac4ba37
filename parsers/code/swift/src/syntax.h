#pragma once
// The tree helpers the Swift passes read the syntax tree through.
#include <absl/container/inlined_vector.h>

#include <string_view>
#include <utility>

#include "parsers/ts/src/syntax.h"

namespace tarv_parser_swift {

using tarv_ts::first_named_child_of_kind;
using tarv_ts::Kids;
using tarv_ts::named_children;
using tarv_ts::Node;
using tarv_ts::text_of;

struct FieldChild {
  Node node;
  std::string_view field;  // empty when the child has no field name
};
using FieldKids = absl::InlinedVector<FieldChild, 8>;

inline bool is(Node n, std::string_view kind) { return !n.is_null() && n.kind() == kind; }

// Every child, named or not, with its field name.
FieldKids all_children_with_fields(Node n);
// The first named child, or a null node.
Node first_named(Node n);

}  // namespace tarv_parser_swift
