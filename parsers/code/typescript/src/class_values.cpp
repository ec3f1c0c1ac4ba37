#include "parsers/code/typescript/src/class_values.h"

#include <vector>

#include "parsers/code/typescript/src/local_const.h"

namespace tarv_parser_typescript {

std::optional<ThisClass> this_class(Node node, ClassMembers* members) {
  // The ancestors come from one descent from the root, as climbing a deep
  // nesting parent by parent costs the square of its depth; with `members`
  // the descent starts where the last one's path still holds the node.
  std::optional<Climb> climb;
  if (const std::vector<Node>* path = members ? &members->path_.to(node) : nullptr; path && !path->empty())
    climb.emplace(*path);
  else
    climb.emplace(node);
  auto up = [&](Node from) { return climb->up(from); };
  // Every use under an arrow function sees the `this` it sees: the arrows
  // climbed past learn the answer.
  std::vector<const void*> arrows;
  auto answer = [&](std::optional<ThisClass> found) {
    if (members)
      for (const void* a : arrows) members->above_arrow_.try_emplace(a, found);
    return found;
  };
  for (Node n = up(node); !n.is_null(); n = up(n)) {
    std::string_view k = n.kind();
    if (k == "program" || k == "class_body") return answer(std::nullopt);
    if (k == "function_expression" || k == "function_declaration" || k == "generator_function" ||
        k == "generator_function_declaration")
      return answer(std::nullopt);
    if (k == "method_definition" || k == "class_static_block" || k == "public_field_definition") {
      Node body = up(n);
      if (body.is_null() || body.kind() != "class_body") return answer(std::nullopt);
      return answer(ThisClass{body, k == "class_static_block" ? true : has_token(n, "static")});
    }
    if (members && k == "arrow_function") {
      if (auto known = members->above_arrow_.find(n.raw().id); known != members->above_arrow_.end())
        return answer(known->second);
      arrows.push_back(n.raw().id);
    }
  }
  return answer(std::nullopt);
}

namespace {

std::string side_key(bool is_static, std::string_view name) {
  std::string key(1, is_static ? 's' : 'i');
  key.append(name);
  return key;
}

}  // namespace

const ClassMembers::Body& ClassMembers::of(Node class_body, std::string_view source) {
  auto [it, fresh] = bodies_.try_emplace(class_body.raw().id);
  Body& body = it->second;
  if (!fresh) return body;
  for (Node m : named_children(class_body)) {
    std::string_view k = m.kind();
    if (k != "public_field_definition" && k != "method_definition") continue;
    Node n = m.field("name");
    if (n.is_null()) continue;
    std::string key = side_key(has_token(m, "static"), text_of(n, source));
    if (k == "public_field_definition") {
      body.fields.try_emplace(std::move(key), m);
    } else if (has_token(m, "get")) {
      body.getters.try_emplace(std::move(key), m);
    } else if (!has_token(m, "set")) {
      body.methods.try_emplace(std::move(key), m);
    }
  }
  return body;
}

std::optional<Node> class_member_value(std::string_view name, Node node, std::string_view source,
                                       ClassMembers* members) {
  auto cls = this_class(node, members);
  if (!cls) return std::nullopt;
  ClassMembers own;
  const ClassMembers::Body& body = (members ? members : &own)->of(cls->body, source);
  const std::string key = side_key(cls->is_static, name);
  // The first field of the name decides alone: only a readonly one with a
  // value gives an answer, and no getter is looked for.
  if (auto f = body.fields.find(key); f != body.fields.end()) {
    Node value = f->second.field("value");
    if (has_token(f->second, "readonly") && !value.is_null()) return value;
    return std::nullopt;
  }
  if (auto g = body.getters.find(key); g != body.getters.end()) return sole_return(g->second);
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

std::optional<Node> same_class_method_return(Node call, std::string_view name, std::string_view source,
                                             ClassMembers* members) {
  auto cls = this_class(call, members);
  if (!cls) return std::nullopt;
  ClassMembers own;
  const ClassMembers::Body& body = (members ? members : &own)->of(cls->body, source);
  auto m = body.methods.find(side_key(cls->is_static, name));
  if (m == body.methods.end()) return std::nullopt;
  Node params = m->second.field("parameters");
  if (!params.is_null() && !first_named_non_comment(params).is_null()) return std::nullopt;
  return sole_return(m->second);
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
