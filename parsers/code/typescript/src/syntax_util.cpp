#include "parsers/code/typescript/src/syntax_util.h"

#include "core/src/unicode.h"

namespace tarv_parser_typescript {

std::string_view text(Node n, std::string_view source) {
  std::string_view t = n.text(source);
  return tarv_core::unicode::is_valid_utf8(t) ? t : std::string_view();
}

namespace {

template <bool NamedOnly>
std::vector<Node> children_of(Node n) {
  std::vector<Node> out;
  if (n.is_null() || n.child_count() == 0) return out;
  out.reserve(NamedOnly ? n.named_child_count() : n.child_count());
  tarv_ts::Cursor c(n);
  if (!c.goto_first_child()) return out;
  do {
    Node k = c.node();
    if (!NamedOnly || k.is_named()) out.push_back(k);
  } while (c.goto_next_sibling());
  return out;
}

}  // namespace

std::vector<Node> named_children(Node n) { return children_of<true>(n); }
std::vector<Node> all_children(Node n) { return children_of<false>(n); }

Node first_named_non_comment(Node n) {
  for (Node c : named_children(n))
    if (c.kind() != "comment") return c;
  return Node();
}

bool has_token(Node n, std::string_view token) {
  for (Node c : all_children(n))
    if (!c.is_named() && c.kind() == token) return true;
  return false;
}

bool has_named_non_comment(Node n) { return !first_named_non_comment(n).is_null(); }

}  // namespace tarv_parser_typescript
