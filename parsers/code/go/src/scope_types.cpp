#include "parsers/code/go/src/scope_types.h"

#include "parsers/code/go/src/signatures.h"

namespace tarv_parser_go {
namespace {

std::optional<std::string> paired_type(const Kids& values, size_t i, size_t n, std::string_view src) {
  size_t m = values.size();
  if (i == 0) {
    if (m == 1 || m == n) return value_struct_type(values[0], src);
    return std::nullopt;
  }
  if (m == n && i < m) return value_struct_type(values[i], src);
  return std::nullopt;
}

// `k` is the symbol of the named node `node`.
void bind_local(Node node, TSSymbol k, std::string_view src, ScopeTypes& scope) {
  const GoFields& f = F();
  const GoKinds& K_ = K();
  if (k == K_.var_spec) {
    Kids names = field_children(node, f.name);
    Node ty = node.field(f.type);
    if (!ty.is_null()) {
      auto t = struct_type_name(ty, src);
      for (Node nm : names) scope.bind(text_of(nm, src), t);
    } else {
      Kids values = named_kids(node.field(f.value));
      for (size_t i = 0; i < names.size(); ++i)
        scope.bind(text_of(names[i], src), paired_type(values, i, names.size(), src));
    }
  } else if (k == K_.short_var_declaration) {
    Kids lefts = named_kids(node.field(f.left));
    Kids values = named_kids(node.field(f.right));
    for (size_t i = 0; i < lefts.size(); ++i) {
      if (lefts[i].kind() != "identifier") continue;
      scope.bind(text_of(lefts[i], src), paired_type(values, i, lefts.size(), src));
    }
  } else if (k == K_.range_clause || k == K_.receive_statement) {
    if (!has_token(node, ":=")) return;
    for (Node l : named_kids(node.field(f.left)))
      if (l.kind() == "identifier") scope.bind(text_of(l, src), std::nullopt);
  } else if (k == K_.type_switch_statement) {
    for (Node l : named_kids(node.field(f.alias)))
      if (l.kind() == "identifier") scope.bind(text_of(l, src), std::nullopt);
  }
}

}  // namespace

void ScopeTypes::bind(std::string_view name, std::optional<std::string> type) {
  if (name == "_") return;
  std::string key(name);
  if (ambiguous.count(key)) return;
  auto it = types.find(key);
  if (it != types.end()) {
    if (type && *type == it->second) return;
    types.erase(it);
    ambiguous.insert(std::move(key));
    return;
  }
  if (!type) ambiguous.insert(std::move(key));
  else types.emplace(std::move(key), std::move(*type));
}

namespace {

// The receiver and the parameters of a function or method declaration.
void bind_signature(Node decl, std::string_view src, ScopeTypes& scope) {
  const GoFields& f = F();
  Node recv = decl.field(f.receiver);
  if (!recv.is_null()) {
    Receiver r = parse_receiver(recv, src);
    if (r.name) {
      std::optional<std::string> t = r.type_name;
      if (t && t->empty()) t.reset();
      scope.bind(*r.name, std::move(t));
    }
  }
  for (Node p : named_kids(decl.field(f.parameters))) {
    if (p.kind() == "parameter_declaration") {
      Node ty = p.field(f.type);
      std::optional<std::string> t;
      if (!ty.is_null()) t = struct_type_name(ty, src);
      for (Node nm : field_children(p, f.name)) scope.bind(text_of(nm, src), t);
    } else if (p.kind() == "variadic_parameter_declaration") {
      for (Node nm : field_children(p, f.name)) scope.bind(text_of(nm, src), std::nullopt);
    }
  }
}

}  // namespace

VarTypes scope_types(Node decl, Node body, std::string_view src) {
  std::vector<Node> nodes;
  if (!body.is_null()) list_body_nodes(body, src, nodes);
  return scope_types(decl, nodes, src);
}

VarTypes scope_types(Node decl, BodyNodes body_nodes, std::string_view src) {
  ScopeTypes scope;
  bind_signature(decl, src, scope);
  const TSSymbol literal = K().func_literal;
  for (Node n : body_nodes) {
    const TSSymbol k = n.symbol();
    if (k != literal) bind_local(n, k, src, scope);
  }
  return std::move(scope.types);
}

std::optional<std::string> qualified_name(std::string_view package, std::string_view name) {
  if (package.empty() || name.empty()) return std::nullopt;
  std::string r(package);
  r.push_back('.');
  r.append(name);
  return r;
}

std::optional<std::string> struct_type_name(Node t, std::string_view src) {
  for (;;) {
    if (t.is_null()) return std::nullopt;
    std::string_view k = t.kind();
    if (k == "type_identifier") {
      std::string_view s = text_of(t, src);
      if (s.empty()) return std::nullopt;
      return std::string(s);
    }
    if (k == "qualified_type") {
      Node p = t.field(F().package), n = t.field(F().name);
      if (p.is_null() || n.is_null()) return std::nullopt;
      return qualified_name(text_of(p, src), text_of(n, src));
    }
    if (k == "pointer_type") {
      t = first_named(t);
      continue;
    }
    if (k == "generic_type") {
      t = t.field(F().type);
      continue;
    }
    return std::nullopt;
  }
}

std::optional<std::string> value_struct_type(Node v, std::string_view src) {
  const GoFields& f = F();
  for (;;) {
    if (v.is_null()) return std::nullopt;
    std::string_view k = v.kind();
    if (k == "call_expression") {
      Node fn = v.field(f.function);
      if (!is(fn, "identifier") || text_of(fn, src) != "new") return std::nullopt;
      Node a = first_named(v.field(f.arguments));
      if (a.is_null()) return std::nullopt;
      if (a.kind() == "identifier") return std::string(text_of(a, src));
      if (a.kind() == "selector_expression") {
        Node op = a.field(f.operand);
        if (is(op, "identifier")) return qualified_name(text_of(op, src), text_of(a.field(f.field), src));
      }
      return struct_type_name(a, src);
    }
    if (k == "unary_expression") {
      Node op = v.field(f.operator_), operand = v.field(f.operand);
      if (!op.is_null() && op.kind() == "&" && is(operand, "composite_literal")) {
        v = operand;
        continue;
      }
      return std::nullopt;
    }
    if (k == "composite_literal") return struct_type_name(v.field(f.type), src);
    if (k == "parenthesized_expression") {
      v = first_named(v);
      continue;
    }
    return std::nullopt;
  }
}

}  // namespace tarv_parser_go
