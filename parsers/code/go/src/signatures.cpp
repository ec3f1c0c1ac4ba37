#include "parsers/code/go/src/signatures.h"

#include "parsers/code/go/src/type_shapes.h"

namespace tarv_parser_go {

std::optional<std::string> go_signature(Node params, Node result, std::string_view src) {
  if ((!params.is_null() && params.has_error()) || (!result.is_null() && result.has_error()))
    return std::nullopt;
  std::string out = "(";
  append_type_list(params, src, out);
  out += ")(";
  append_result_list(result, src, out);
  out.push_back(')');
  return out;
}

std::optional<std::string> result_type(Node result, std::string_view src, TypeParams type_params) {
  if (result.is_null()) return std::nullopt;
  Node t = result;
  if (result.kind() == "parameter_list") {
    Node d = first_named_of_kind(result, "parameter_declaration");
    if (d.is_null()) return std::nullopt;
    t = d.field(F().type);
    if (t.is_null()) return std::nullopt;
  }
  auto r = go_type_ref(t, src);
  if (r && is_type_param(type_params, *r)) return std::nullopt;
  return r;
}

Receiver parse_receiver(Node receiver_list, std::string_view src) {
  Receiver r;
  Node d = first_named_of_kind(receiver_list, "parameter_declaration");
  if (d.is_null()) return r;
  Node nm = d.field(F().name);
  if (!nm.is_null()) r.name = std::string(text_of(nm, src));
  Node ty = d.field(F().type);
  if (!ty.is_null()) r.type_name = extract_type_name(ty, src);
  return r;
}

std::string extract_type_name(Node type, std::string_view src) {
  Node n = type;
  for (;;) {
    std::string_view k = n.kind();
    if (k == "qualified_type") {
      Node nm = n.field(F().name);
      if (!nm.is_null()) return std::string(text_of(nm, src));
      std::string_view t = text_of(n, src);
      size_t dot = t.rfind('.');
      return std::string(dot == std::string_view::npos ? t : t.substr(dot + 1));
    }
    if (k == "pointer_type") {
      Node c = first_named(n);
      if (!c.is_null()) {
        n = c;
        continue;
      }
      std::string_view t = text_of(n, src);
      while (!t.empty() && t.front() == '*') t.remove_prefix(1);
      return std::string(t);
    }
    if (k == "generic_type") {
      Node c = n.field(F().type);
      if (!c.is_null()) {
        n = c;
        continue;
      }
      std::string_view t = text_of(n, src);
      return std::string(t.substr(0, t.find('[')));
    }
    return std::string(text_of(n, src));
  }
}

std::optional<std::string> single_string_return(Node body, std::string_view src) {
  Node list = first_named_of_kind(body, "statement_list");
  if (list.is_null()) return std::nullopt;
  Node stmt;
  int count = 0;
  for (Node k : named_kids(list)) {
    if (k.kind() == "comment") continue;
    stmt = k;
    if (++count > 1) return std::nullopt;
  }
  if (count != 1 || stmt.kind() != "return_statement") return std::nullopt;
  Node el = first_named(stmt);
  if (!is(el, "expression_list") || el.named_child_count() != 1) return std::nullopt;
  auto s = string_literal_text(el.named_child(0), src);
  if (!s) return std::nullopt;
  return std::string(*s);
}

}  // namespace tarv_parser_go
