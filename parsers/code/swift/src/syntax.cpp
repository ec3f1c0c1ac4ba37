#include "parsers/code/swift/src/syntax.h"


namespace tarv_parser_swift {

FieldKids all_children_with_fields(Node n) {
  FieldKids out;
  if (n.is_null()) return out;
  tarv_ts::Cursor c(n);
  if (!c.goto_first_child()) return out;
  do out.push_back({c.node(), c.field_name()});
  while (c.goto_next_sibling());
  return out;
}

Node first_named(Node n) {
  if (n.is_null() || n.named_child_count() == 0) return Node();
  return n.named_child(0);
}

}  // namespace tarv_parser_swift
