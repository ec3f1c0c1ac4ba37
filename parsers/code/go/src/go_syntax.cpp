#include "parsers/code/go/src/go_syntax.h"

namespace tarv_parser_go {
namespace {

TSFieldId fid(const char* name) { return tarv_ts::field_id(tarv_ts::Grammar::Go, name); }

TSSymbol named_symbol(std::string_view kind) {
  return ts_language_symbol_for_name(tarv_ts::language(tarv_ts::Grammar::Go), kind.data(),
                                     static_cast<uint32_t>(kind.size()), true);
}

}  // namespace

const GoFields& F() {
  static const GoFields f{fid("alias"),    fid("arguments"),  fid("body"),       fid("element"),
                          fid("field"),    fid("function"),   fid("key"),        fid("left"),
                          fid("length"),   fid("name"),       fid("operand"),    fid("operator"),
                          fid("package"),  fid("parameters"), fid("path"),       fid("receiver"),
                          fid("result"),   fid("right"),      fid("tag"),        fid("type"),
                          fid("type_arguments"), fid("type_parameters"), fid("value")};
  return f;
}

const GoKinds& K() {
  static const GoKinds k{named_symbol("assignment_statement"),  named_symbol("call_expression"),
                         named_symbol("composite_literal"),     named_symbol("func_literal"),
                         named_symbol("literal_value"),         named_symbol("range_clause"),
                         named_symbol("receive_statement"),     named_symbol("short_var_declaration"),
                         named_symbol("type_switch_statement"), named_symbol("var_spec")};
  return k;
}

void list_body_nodes(Node body, std::vector<Node>& out) {
  out.clear();
  append_body_nodes(body, out);
}

void append_body_nodes(Node body, std::vector<Node>& out) {
  const TSSymbol literal = K().func_literal;
  tarv_ts::walk_preorder(body, [&](Node n) {
    if (!n.is_named()) return false;
    out.push_back(n);
    return n.symbol() != literal;
  });
}

Node first_named_of_kind(Node n, std::string_view kind) {
  for (Node k : named_children(n))
    if (k.kind() == kind) return k;
  return Node();
}

Node first_named(Node n) {
  if (n.is_null() || n.named_child_count() == 0) return Node();
  return n.named_child(0);
}

Node nth_named(Node n, uint32_t i) {
  if (n.is_null() || n.named_child_count() <= i) return Node();
  return n.named_child(i);
}

Node unwrap_pointer(Node n) {
  while (is(n, "pointer_type") && n.named_child_count() > 0) n = n.named_child(0);
  return n;
}

std::optional<std::string_view> string_literal_text(Node n, std::string_view src) {
  if (n.is_null()) return std::nullopt;
  std::string_view k = n.kind();
  char q;
  if (k == "interpreted_string_literal") q = '"';
  else if (k == "raw_string_literal") q = '`';
  else return std::nullopt;
  std::string_view t = text_of(n, src);
  if (t.size() < 2 || t.front() != q || t.back() != q) return std::nullopt;
  return t.substr(1, t.size() - 2);
}

}  // namespace tarv_parser_go
