#include "parsers/code/typescript/src/readers.h"

#include "core/src/unicode.h"
#include "parsers/code/typescript/src/shared_helpers.h"

namespace tarv_parser_typescript {

std::optional<std::string_view> decorator_name(Node decorator, std::string_view source) {
  if (decorator.named_child_count() == 0) return std::nullopt;
  Node expr = named_children(decorator).front();
  if (expr.kind() == "call_expression") {
    expr = expr.field("function");
    if (expr.is_null()) return std::nullopt;
  }
  std::string_view t = tarv_core::unicode::trim(text_of(expr, source));
  if (size_t dot = t.rfind('.'); dot != std::string_view::npos) t = t.substr(dot + 1);
  return t;
}

std::vector<Node> class_decorators(Node class_node) {
  std::vector<Node> out;
  for (Node c : named_children(class_node))
    if (c.kind() == "decorator") out.push_back(c);
  if (Node parent = class_node.parent(); !parent.is_null()) {
    for (Node c : named_children(parent))
      if (c.kind() == "decorator") out.push_back(c);
  }
  return out;
}

std::vector<Node> class_decorators(Node class_node, Node parent, std::optional<std::vector<Node>>& root_decorators) {
  std::vector<Node> out;
  for (Node c : named_children(class_node))
    if (c.kind() == "decorator") out.push_back(c);
  if (parent.is_null()) return out;
  auto decorators_of = [](Node n) {
    std::vector<Node> found;
    for (Node c : named_children(n))
      if (c.kind() == "decorator") found.push_back(c);
    return found;
  };
  if (parent.kind() != "program") {
    std::vector<Node> more = decorators_of(parent);
    out.insert(out.end(), more.begin(), more.end());
    return out;
  }
  if (!root_decorators) root_decorators = decorators_of(parent);
  out.insert(out.end(), root_decorators->begin(), root_decorators->end());
  return out;
}

std::optional<Node> first_decorator_in(const tarv_ts::Kids& siblings, size_t index) {
  std::optional<Node> first;
  while (index > 0 && siblings[index - 1].kind() == "decorator") first = siblings[--index];
  return first;
}

std::optional<Node> first_decorator(Node node) {
  std::optional<Node> first;
  for (Node s = node.prev_named_sibling(); !s.is_null() && s.kind() == "decorator"; s = s.prev_named_sibling()) first = s;
  return first;
}

Node call_function(Node call) {
  Node f = call.field("function");
  if (f.is_null() || call.field("type_arguments").is_null()) return f;
  if (f.kind() == "await_expression" && f.named_child_count() == 1) return f.named_child(0);
  if (f.kind() == "unary_expression" && !f.field("argument").is_null()) return f.field("argument");
  return f;
}

bool is_accessor(Node method) { return has_token(method, "get") || has_token(method, "set"); }

std::optional<Node> find_constructor(Node class_body, std::string_view source) {
  for (Node c : named_children(class_body)) {
    if (c.kind() != "method_definition") continue;
    Node name = c.field("name");
    if (!name.is_null() && text_of(name, source) == "constructor") return c;
  }
  return std::nullopt;
}

std::optional<std::string> literal_string(Node node, std::string_view source) {
  std::string_view k = node.kind();
  if (k == "string") return strip_string_quotes(text_of(node, source));
  if (k == "template_string") {
    for (Node c : named_children(node))
      if (c.kind() == "template_substitution") return std::nullopt;
    return strip_string_quotes(text_of(node, source));
  }
  return std::nullopt;
}

std::optional<std::string> object_string_prop(Node object, std::string_view source) {
  for (Node pair : named_children(object)) {
    if (pair.kind() != "pair") continue;
    Node key = pair.field("key");
    if (key.is_null()) continue;
    bool is_name = (key.kind() == "string" && strip_string_quotes(text_of(key, source)) == "name") ||
                   (key.kind() == "property_identifier" && text_of(key, source) == "name");
    if (!is_name) continue;
    Node value = pair.field("value");
    if (value.is_null()) return std::nullopt;
    return literal_string(value, source);
  }
  return std::nullopt;
}

std::optional<std::string_view> class_type_name(Node type, std::string_view source) {
  // Unions nest ("A | B | C" is a union of a union), so they are unwrapped
  // with a loop rather than by recursion.
  for (;;) {
    std::string_view k = type.kind();
    if (k == "type_identifier" || k == "nested_type_identifier" || k == "generic_type")
      return heritage_type_name(type, source);
    if (k != "union_type") return std::nullopt;
    Node only;
    size_t kept = 0;
    for (Node c : named_children(type)) {
      if (c.kind() == "literal_type") {
        std::string_view t = tarv_core::unicode::trim(text_of(c, source));
        if (t == "undefined" || t == "null") continue;
      }
      only = c;
      ++kept;
    }
    if (kept != 1) return std::nullopt;
    type = only;
  }
}

std::optional<std::string_view> annotated_class_type(Node annotation, std::string_view source) {
  if (annotation.named_child_count() == 0) return std::nullopt;
  return class_type_name(named_children(annotation).front(), source);
}

std::optional<std::string_view> signal_factory_name(Node callee, std::string_view source) {
  if (callee.kind() == "identifier") return text_of(callee, source);
  if (callee.kind() == "member_expression") {
    Node obj = callee.field("object"), prop = callee.field("property");
    if (!obj.is_null() && obj.kind() == "identifier" && !prop.is_null() && text_of(prop, source) == "required")
      return text_of(obj, source);
  }
  return std::nullopt;
}

}  // namespace tarv_parser_typescript
