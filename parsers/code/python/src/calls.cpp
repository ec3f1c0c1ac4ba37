// Call sites with their qualifiers, and the written types that let the
// repository build type a receiver: locals (`x = Foo()`, `x: Foo`, parameter
// annotations, `client = self.client`) and fields (`self.x = Foo()`,
// `self.x = param`, class-body annotations). A call of a name the function
// bound itself (a parameter, an earlier assignment) types nothing: the name
// holds whatever it was given, not a class that shares its spelling.
#include <string>
#include <vector>

#include "parsers/code/python/src/steps.h"

namespace tarv_parser_python {

using tarv_code_domain::CallQualifier;
using tarv_code_domain::clamp_line;
using tarv_code_domain::receiver_text;

namespace {

// `super()` or `super(Cls, self)`.
bool is_super_call(Node n, std::string_view src) {
  if (n.kind() != "call") return false;
  Node f = n.field(fields().function);
  return !f.is_null() && f.kind() == "identifier" && text_of(f, src) == "super";
}

// A complex receiver's text comes from `utf8`: in a chain `a.f().g()` each
// receiver holds the one before it, so checking each one's text again would
// cost the square of the chain's length.
std::optional<CallQualifier> qualifier_of(Node f, std::string_view src, const tarv_parser_kit::Utf8Ranges& utf8) {
  if (f.is_null()) return std::nullopt;
  if (f.kind() == "identifier") return CallQualifier{CallQualifier::Bare{std::string(text_of(f, src))}};
  if (f.kind() != "attribute") return std::nullopt;
  std::string name(text_of(f.field(fields().attribute), src));
  Node obj = f.field(fields().object);
  if (name.empty() || obj.is_null()) return std::nullopt;
  if (obj.kind() == "identifier") {
    std::string_view base = text_of(obj, src);
    if (is_self_name(base)) return CallQualifier{CallQualifier::SelfMethod{std::move(name)}};
    return CallQualifier{CallQualifier::Attribute{std::string(base), std::move(name)}};
  }
  if (is_super_call(obj, src)) return CallQualifier{CallQualifier::SuperMethod{std::move(name)}};
  return CallQualifier{CallQualifier::ComplexReceiver{receiver_text(utf8.text_of(obj)), std::move(name)}};
}

// `self.<name>` with a plain field name, else empty.
std::string_view self_field(Node n, std::string_view src) {
  if (n.is_null() || n.kind() != "attribute") return {};
  Node obj = n.field(fields().object);
  Node attr = n.field(fields().attribute);
  if (obj.is_null() || attr.is_null() || obj.kind() != "identifier" || text_of(obj, src) != "self") return {};
  return text_of(attr, src);
}

// `declared`: the type is an annotation's, not an assigned object's.
void record_field(FileCtx& ctx, NodeId cls, std::string_view field, std::string_view type, bool declared) {
  if (field.empty() || type.empty()) return;
  auto [at, fresh] = ctx.field_at.try_emplace(std::pair(cls, std::string(field)), ctx.field_types.size());
  if (fresh) ctx.field_types.push_back({cls, std::string(field), {}, {}, false});
  FileCtx::FieldType& f = ctx.field_types[at->second];
  if (declared)
    f.declared = type;
  else if (f.assigned.empty() && !f.mixed)
    f.assigned = type;
  else if (f.assigned != type)
    f.mixed = true;
}

void record_local(FileCtx& ctx, Scope& scope, std::string_view var, std::string type) {
  if (var.empty() || type.empty()) return;
  ctx.nav.record_local_type(scope.id, var, type);
  scope.locals[std::string(var)] = std::move(type);
}

void note_client(FileCtx& ctx, Scope& scope, std::string_view var, HttpLib lib) {
  if (scope.kind == Scope::Kind::Module)
    ctx.module_clients[std::string(var)] = lib;
  else if (scope.kind == Scope::Kind::Class)
    ctx.client_fields[scope.id][std::string(var)] = lib;
  else
    scope.clients[std::string(var)] = lib;
}

// The class `type` as `module.type` names it: through a name the file
// imports, the call of it as written ("models.User()"), else the class's
// name alone.
std::string through_import(const FileCtx& ctx, std::string_view module, std::string type) {
  if (is_self_name(module) || !ctx.imported_names.contains(std::string(module))) return type;
  return std::string(module) + "." + type + "()";
}

// The class a constructor call in `scope` names; none when its callee is a
// name the function bound itself. A class named through a name the file
// imports (`models.User()`) is the one that module holds.
std::string constructed_in(const FileCtx& ctx, const Scope& scope, Node call) {
  std::string_view src = ctx.src;
  Node f = call.field(fields().function);
  if (!f.is_null() && f.kind() == "identifier" && !scope.cls_param.empty() && text_of(f, src) == scope.cls_param)
    return scope.own_class;
  if (!f.is_null() && f.kind() == "identifier" && scope.bound.contains(std::string(text_of(f, src)))) return {};
  std::string type = constructed_type(call, src);
  if (type.empty() || f.kind() != "attribute") return type;
  Node base = f.field(fields().object);
  if (base.is_null() || base.kind() != "identifier" || scope.bound.contains(std::string(text_of(base, src))))
    return type;
  return through_import(ctx, text_of(base, src), std::move(type));
}

// The function a call names by a plain name (`make()`) or a name of a
// plainly named object (`mod.make()`, `Factory.create()`), or a method of
// the caller's own class (`self.make()`, `cls.make()` in a method), as
// written; empty for any other callee and for a name the function bound
// itself.
std::string returning_callee(const Scope& scope, Node call, std::string_view src) {
  Node f = call.field(fields().function);
  if (f.is_null()) return {};
  Node base = f;
  if (f.kind() == "attribute") {
    base = f.field(fields().object);
    if (base.is_null() || base.kind() != "identifier") return {};
    if (is_self_name(text_of(base, src))) return scope.class_id ? std::string(text_of(f, src)) : std::string();
  } else if (f.kind() != "identifier") {
    return {};
  }
  if (scope.bound.contains(std::string(text_of(base, src)))) return {};
  return std::string(text_of(f, src));
}

// Notes what `var` is assigned for the returned-value types: `callee`, or
// something else when it is empty.
void note_returned(Scope& scope, std::string_view var, std::string callee) {
  if (callee.empty()) {
    if (auto it = scope.returned.find(std::string(var)); it != scope.returned.end()) it->second.clear();
    return;
  }
  auto [it, fresh] = scope.returned.try_emplace(std::string(var), callee);
  if (!fresh && it->second != callee) it->second.clear();
}

// What a class body gives `var`: a plain name or `base.name`, else
// nothing the class's calls on self can follow.
void note_class_alias(FileCtx& ctx, NodeId cls, std::string_view var, Node value) {
  std::string_view src = ctx.src;
  std::string target;
  if (!value.is_null() && value.kind() == "identifier") {
    // The body runs in order: a name it bound before is its own member.
    target = text_of(value, src);
    if (ctx.class_members.contains(std::pair(cls, target)) || ctx.class_aliases.contains(std::pair(cls, target)))
      target.insert(0, "self.");
  } else if (!value.is_null() && value.kind() == "attribute") {
    Node base = value.field(fields().object);
    Node attr = value.field(fields().attribute);
    if (!base.is_null() && !attr.is_null() && base.kind() == "identifier" && !is_self_name(text_of(base, src)))
      target = std::string(text_of(base, src)) + "." + std::string(text_of(attr, src));
  }
  auto [at, fresh] = ctx.class_aliases.try_emplace(std::pair(cls, std::string(var)), target);
  if (!fresh && at->second != target) at->second.clear();
}

// The value a plain name is assigned: its type, a router or a client.
void assign_name(FileCtx& ctx, Scope& scope, std::string_view var, Node value, Node annotation) {
  std::string_view src = ctx.src;
  if (scope.kind == Scope::Kind::Class) note_class_alias(ctx, scope.id, var, value);
  std::string type;
  if (!annotation.is_null()) type = annotated_type(ctx, text_of(annotation, src));
  std::string callee;
  if (!value.is_null() && value.kind() == "call") {
    if (scope.kind != Scope::Kind::Class) {
      if (auto r = router_made_by(ctx, value)) ctx.routers[std::string(var)] = std::move(*r);
    }
    if (auto lib = client_made_by(ctx, value)) note_client(ctx, scope, var, *lib);
    if (type.empty()) type = constructed_in(ctx, scope, value);
    if (type.empty() && annotation.is_null() && scope.kind != Scope::Kind::Class)
      callee = returning_callee(scope, value, src);
  }
  if (scope.kind != Scope::Kind::Class) note_returned(scope, var, std::move(callee));
  if (scope.kind == Scope::Kind::Class) {
    record_field(ctx, scope.id, var, type, !annotation.is_null() && !type.empty());
    return;
  }
  if (!type.empty()) {
    record_local(ctx, scope, var, std::move(type));
    return;
  }
  // `client = self.client`: the local stands for the field.
  if (std::string_view field = self_field(value, src); !field.empty() && scope.kind == Scope::Kind::Function) {
    ctx.nav.record_local_type(scope.id, var, "self." + std::string(field));
    if (scope.class_id) {
      auto it = ctx.client_fields.find(*scope.class_id);
      if (it != ctx.client_fields.end())
        if (auto f = it->second.find(std::string(field)); f != it->second.end())
          scope.clients[std::string(var)] = f->second;
    }
  }
}

// `self.<field> = value` inside a method.
void assign_field(FileCtx& ctx, Scope& scope, std::string_view field, Node value, Node annotation) {
  if (!scope.class_id) return;
  std::string_view src = ctx.src;
  NodeId cls = *scope.class_id;
  ctx.class_aliases.insert_or_assign(std::pair(cls, std::string(field)), std::string());
  std::string type;
  if (!annotation.is_null()) type = annotated_type(ctx, text_of(annotation, src));
  const bool declared = !type.empty();
  if (!value.is_null()) {
    if (value.kind() == "call") {
      if (auto lib = client_made_by(ctx, value)) ctx.client_fields[cls][std::string(field)] = *lib;
      if (type.empty()) type = constructed_in(ctx, scope, value);
    } else if (value.kind() == "identifier" && type.empty()) {
      auto it = scope.locals.find(std::string(text_of(value, src)));
      if (it != scope.locals.end()) type = it->second;
      if (auto c = scope.clients.find(std::string(text_of(value, src))); c != scope.clients.end())
        ctx.client_fields[cls][std::string(field)] = c->second;
    }
  }
  record_field(ctx, cls, field, type, declared);
}

}  // namespace

std::string annotated_type(const FileCtx& ctx, std::string_view annotation) {
  std::string type = type_name_of(annotation);
  const std::string_view written = annotated_name(annotation);
  const size_t dot = written.find('.');
  if (type.empty() || dot == std::string_view::npos || written.size() != dot + 1 + type.size()) return type;
  return through_import(ctx, written.substr(0, dot), std::move(type));
}

std::string constructed_type(Node call, std::string_view src) {
  Node f = call.field(fields().function);
  std::string_view name;
  if (f.is_null()) return {};
  if (f.kind() == "identifier")
    name = text_of(f, src);
  else if (f.kind() == "attribute")
    name = text_of(f.field(fields().attribute), src);
  // A private class (`_Console`) is a constructor as a public one is.
  const size_t start = name.find_first_not_of('_');
  if (start == std::string_view::npos || name[start] < 'A' || name[start] > 'Z') return {};
  return std::string(name);
}

void flush_field_types(FileCtx& ctx) {
  for (const FileCtx::FieldType& f : ctx.field_types) {
    const std::string& type = !f.declared.empty() ? f.declared : f.mixed ? std::string() : f.assigned;
    if (!type.empty()) ctx.nav.record_field_type(f.cls, f.field, type);
  }
}

void record_call(FileCtx& ctx, Node call, const Scope& scope) {
  // `super()` itself only names the receiver of the call it opens.
  if (is_super_call(call, ctx.src)) return;
  auto q = qualifier_of(call.field(fields().function), ctx.src, ctx.utf8);
  if (!q) return;
  // `cls(...)` in a classmethod makes an instance of its class.
  if (auto* bare = std::get_if<CallQualifier::Bare>(&q->v); bare && !scope.cls_param.empty() && bare->name == scope.cls_param)
    bare->name = scope.own_class;
  const bool on_self = std::holds_alternative<CallQualifier::SelfMethod>(q->v);
  ctx.calls.push_back({scope.id, std::move(*q), clamp_line(call.start_row())});
  if (on_self && scope.class_id) ctx.self_calls.emplace_back(ctx.calls.size() - 1, *scope.class_id);
}

void settle_alias_calls(FileCtx& ctx) {
  for (const auto& [at, cls] : ctx.self_calls) {
    CallQualifier& q = ctx.calls[at].qualifier;
    const auto* self = std::get_if<CallQualifier::SelfMethod>(&q.v);
    if (!self) continue;
    std::pair key(cls, self->name);
    if (ctx.class_members.contains(key)) continue;
    auto alias = ctx.class_aliases.find(key);
    if (alias == ctx.class_aliases.end() || alias->second.empty()) continue;
    const std::string& target = alias->second;
    const size_t dot = target.find('.');
    if (dot == std::string::npos)
      q = CallQualifier{CallQualifier::Bare{target}};
    else if (is_self_name(std::string_view(target).substr(0, dot)))
      q = CallQualifier{CallQualifier::SelfMethod{target.substr(dot + 1)}};
    else
      q = CallQualifier{CallQualifier::Attribute{target.substr(0, dot), target.substr(dot + 1)}};
  }
}

void bind_names(Scope& scope, Node target, std::string_view src) {
  if (scope.kind != Scope::Kind::Function || target.is_null()) return;
  std::vector<Node> stack{target};
  while (!stack.empty()) {
    Node n = stack.back();
    stack.pop_back();
    std::string_view k = n.kind();
    if (k == "identifier") {
      scope.bound.insert(std::string(text_of(n, src)));
    } else if (k == "pattern_list" || k == "tuple_pattern" || k == "list_pattern" || k == "list_splat_pattern" ||
               k == "as_pattern_target" || k == "parenthesized_expression" || k == "tuple" || k == "list") {
      for (Node c : named_children(n)) stack.push_back(c);
    }
  }
}

void record_assignment(FileCtx& ctx, Node assign, Scope& scope) {
  std::string_view src = ctx.src;
  Node left = assign.field(fields().left);
  if (left.is_null()) return;
  Node value = assign.field(fields().right);
  Node annotation = assign.field(fields().type);
  if (left.kind() == "identifier") {
    assign_name(ctx, scope, text_of(left, src), value, annotation);
  } else if (scope.kind == Scope::Kind::Function) {
    if (std::string_view field = self_field(left, src); !field.empty())
      assign_field(ctx, scope, field, value, annotation);
  }
  // The value was read with the names bound before the statement.
  bind_names(scope, left, src);
}

void record_binding(Node n, std::string_view src, Scope& scope) {
  bind_names(scope, n.field(n.kind() == "for_statement" ? fields().left : fields().name), src);
}

void record_with_item(FileCtx& ctx, Node item, Scope& scope) {
  Node v = item.field(fields().value);
  if (v.is_null() || v.kind() != "as_pattern") return;
  Node alias = v.field(fields().alias);
  Node expr = v.named_child(0);
  if (alias.is_null() || expr.is_null()) return;
  Node target = alias.kind() == "as_pattern_target" ? alias.named_child(0) : alias;
  if (expr.kind() == "call" && !target.is_null() && target.kind() == "identifier") {
    std::string_view var = text_of(target, ctx.src);
    if (auto lib = client_made_by(ctx, expr)) note_client(ctx, scope, var, *lib);
    if (scope.kind != Scope::Kind::Class) record_local(ctx, scope, var, constructed_in(ctx, scope, expr));
  }
  bind_names(scope, alias, ctx.src);
}

}  // namespace tarv_parser_python
