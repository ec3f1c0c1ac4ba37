#include "parsers/code/typescript/src/class_values.h"

namespace tarv_parser_typescript {

std::optional<ThisClass> this_class(Node node) {
  for (Node n = node.parent(); !n.is_null(); n = n.parent()) {
    std::string_view k = n.kind();
    if (k == "program" || k == "class_body") return std::nullopt;
    if (k == "function_expression" || k == "function_declaration" || k == "generator_function" ||
        k == "generator_function_declaration")
      return std::nullopt;
    if (k == "method_definition" || k == "class_static_block" || k == "public_field_definition") {
      Node body = n.parent();
      if (body.is_null() || body.kind() != "class_body") return std::nullopt;
      return ThisClass{body, k == "class_static_block" ? true : has_token(n, "static")};
    }
  }
  return std::nullopt;
}

namespace {

bool member_matches(Node member, std::string_view name, bool is_static, std::string_view source) {
  Node n = member.field("name");
  return !n.is_null() && text_of(n, source) == name && has_token(member, "static") == is_static;
}

}  // namespace

std::optional<Node> class_member_value(std::string_view name, Node node, std::string_view source) {
  auto cls = this_class(node);
  if (!cls) return std::nullopt;
  tarv_ts::Kids members = named_children(cls->body);
  for (Node m : members) {
    if (m.kind() != "public_field_definition" || !member_matches(m, name, cls->is_static, source)) continue;
    Node value = m.field("value");
    if (has_token(m, "readonly") && !value.is_null()) return value;
    return std::nullopt;
  }
  for (Node m : members) {
    if (m.kind() == "method_definition" && has_token(m, "get") && member_matches(m, name, cls->is_static, source))
      return sole_return(m);
  }
  return std::nullopt;
}

std::optional<std::string_view> this_zero_arg_call(Node call, std::string_view source) {
  Node f = call.field("function");
  if (f.is_null() || f.kind() != "member_expression") return std::nullopt;
  Node obj = f.field("object");
  if (obj.is_null() || obj.kind() != "this") return std::nullopt;
  Node args = call.field("arguments");
  if (args.is_null() || args.kind() != "arguments" || !first_named_non_comment(args).is_null()) return std::nullopt;
  Node prop = f.field("property");
  if (prop.is_null()) return std::nullopt;
  return text_of(prop, source);
}

std::optional<Node> same_class_method_return(Node call, std::string_view name, std::string_view source) {
  auto cls = this_class(call);
  if (!cls) return std::nullopt;
  for (Node m : named_children(cls->body)) {
    if (m.kind() != "method_definition") continue;
    Node n = m.field("name");
    if (n.is_null() || text_of(n, source) != name) continue;
    if (has_token(m, "get") || has_token(m, "set") || has_token(m, "static") != cls->is_static) continue;
    Node params = m.field("parameters");
    if (!params.is_null() && !first_named_non_comment(params).is_null()) return std::nullopt;
    return sole_return(m);
  }
  return std::nullopt;
}

std::optional<Node> sole_return(Node function) {
  Node body = function.field("body");
  if (body.is_null()) return std::nullopt;
  Node only;
  size_t count = 0;
  for (Node c : named_children(body)) {
    if (c.kind() == "comment") continue;
    only = c;
    ++count;
  }
  if (count != 1 || only.kind() != "return_statement") return std::nullopt;
  Node e = first_named_non_comment(only);
  if (e.is_null()) return std::nullopt;
  return e;
}

}  // namespace tarv_parser_typescript
