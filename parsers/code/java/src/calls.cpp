// Call sites and member references of one method body.
#include <string>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "parsers/code/java/src/steps.h"
#include "parsers/code/java/src/syntax_util.h"

namespace tarv_parser_java {

using tarv_code_domain::CallQualifier;
using tarv_code_domain::CallSite;
namespace ec = tarv_code_domain::edge_category;
namespace nk = tarv_code_domain::node_kind;

namespace {

// Whether an identifier named like an enum constant is a use of it, judged by
// where it sits.
bool is_constant_use(Syn id, Syn parent) {
  std::string_view pk = parent.kind();
  if (pk == "field_access" || pk == "method_invocation") return is_field_child(parent, "object", id);
  if (pk == "method_reference") return parent.named_child_count() > 0 && parent.named_child(0) == id;
  if (pk == "lambda_expression") return !is_field_child(parent, "parameters", id);
  if (pk == "element_value_pair") return !is_field_child(parent, "key", id);
  if (pk == "type_pattern" || pk == "record_pattern" || pk == "break_statement" || pk == "continue_statement" ||
      pk == "labeled_statement" || pk == "scoped_identifier" || pk == "inferred_parameters" ||
      pk == "record_pattern_component")
    return false;
  return !is_field_child(parent, "name", id);
}

CallQualifier qualifier_of(Syn inv, std::string_view src) {
  std::string name(text(inv.field("name"), src));
  Syn obj = inv.field("object");
  if (!obj || text(obj, src) == "this") return CallQualifier::SelfMethod{std::move(name)};
  // I.super.m() and Outer.super.m() call on the part of the object that a
  // supertype of I or of Outer makes, not on the type named: the receiver
  // is the whole of `I.super`, as written.
  for (Syn ch : named_children(inv)) {
    const uint32_t from = obj.start_byte(), to = ch.end_byte();
    if (ch.kind() == "super" && !(ch == obj) && from <= to && to <= src.size())
      return CallQualifier::ComplexReceiver{tarv_code_domain::receiver_text(src.substr(from, to - from)), std::move(name)};
  }
  if (obj.kind() == "identifier") return CallQualifier::Attribute{std::string(text(obj, src)), std::move(name)};
  return CallQualifier::ComplexReceiver{tarv_code_domain::receiver_text(text(obj, src)), std::move(name)};
}

// The local a declaration binds, when `n` is one: a local variable (also of
// a classic for), a catch parameter, an enhanced-for variable or a try
// resource. A field of an anonymous class body is no local.
void declare_local(Syn n, Syn parent, std::string_view src, NodeId method_id, Acc& acc) {
  std::string_view k = n.kind();
  Syn name, type;
  bool copies_field = false;
  if (k == "variable_declarator") {
    if (!parent || parent.kind() != "local_variable_declaration") return;
    name = n.field("name");
    type = parent.field("type");
    Syn value = n.field("value");
    if (name && value && value.kind() == "field_access") {
      Syn obj = value.field("object"), field = value.field("field");
      copies_field = obj && obj.kind() == "this" && field && text(field, src) == text(name, src);
    }
  } else if (k == "catch_formal_parameter" || k == "enhanced_for_statement" || k == "resource") {
    name = n.field("name");
    type = n.field("type");
  } else {
    return;
  }
  if (!name || name.kind() != "identifier") return;
  auto t = recorded_type_name(type, src);
  acc.declared_locals.push_back(DeclaredLocal{method_id, std::string(text(name, src)),
                                              t ? std::optional<std::string>(*t) : std::nullopt, copies_field});
}

}  // namespace

void declare_parameters(Syn params, std::string_view src, NodeId method_id, Acc& acc) {
  auto declare = [&](Syn name, Syn type) {
    if (!name || name.kind() != "identifier") return;
    auto t = recorded_type_name(type, src);
    acc.declared_locals.push_back(DeclaredLocal{method_id, std::string(text(name, src)),
                                                t ? std::optional<std::string>(*t) : std::nullopt, false});
  };
  for (Syn p : named_children(params)) {
    if (p.kind() == "formal_parameter") {
      declare(p.field("name"), p.field("type"));
    } else if (p.kind() == "spread_parameter") {
      for (Syn d : named_children(p))
        if (d.kind() == "variable_declarator") declare(d.field("name"), Syn());
    }
  }
}

void record_declared_locals(Acc& acc) {
  auto& nav = acc.nav;
  // The class, enum or record whose fields receiver typing reads for
  // `method`: its nearest such ancestor (an interface does not count).
  auto field_owner = [&](NodeId method) -> std::optional<NodeId> {
    NodeId cur = method;
    for (size_t steps = 0; steps < nav.parents.size(); ++steps) {
      auto p = nav.parents.find(cur);
      if (p == nav.parents.end()) return std::nullopt;
      cur = p->second;
      auto k = nav.node_kinds.find(cur);
      if (k != nav.node_kinds.end() && (k->second == nk::CLASS || k->second == nk::ENUM || k->second == nk::STRUCT))
        return cur;
    }
    return std::nullopt;
  };
  // A nested class names a field of a class around it by its plain name
  // when neither the method nor the class declares that name: the receiver
  // has the type of the innermost such field, recorded as the method's local.
  // A class that extends another may inherit a field of the name, so the
  // walk does not pass it.
  absl::flat_hash_set<std::pair<NodeId, std::string_view>> declared;
  for (const DeclaredLocal& l : acc.declared_locals) declared.emplace(l.method, l.name);
  absl::flat_hash_set<NodeId> heirs;
  for (const auto& r : acc.unresolved)
    if (r.category == ec::INHERITS_FROM) heirs.insert(r.from);
  auto declares_field = [&](NodeId type, std::string_view name) {
    auto names = acc.field_names.find(type);
    return names != acc.field_names.end() && names->second.contains(absl::string_view(name.data(), name.size()));
  };
  for (const CallSite& site : acc.calls) {
    const auto* a = std::get_if<CallQualifier::Attribute>(&site.qualifier.v);
    if (!a || declared.contains(std::pair<NodeId, std::string_view>(site.from, a->base))) continue;
    std::optional<NodeId> owner = field_owner(site.from);
    if (!owner || declares_field(*owner, a->base)) continue;
    for (auto cur = owner, outer = field_owner(*owner); outer && !heirs.contains(*cur);
         cur = outer, outer = field_owner(*outer)) {
      if (!declares_field(*outer, a->base)) continue;
      if (auto fields = nav.field_types.find(*outer); fields != nav.field_types.end())
        if (auto ft = fields->second.find(a->base); ft != fields->second.end() && !ft->second.empty())
          nav.record_local_type(site.from, a->base, ft->second);
      break;
    }
  }
  for (const DeclaredLocal& l : acc.declared_locals) {
    if (auto owner = field_owner(l.method)) {
      if (auto fields = nav.field_types.find(*owner); fields != nav.field_types.end()) {
        if (auto ft = fields->second.find(l.name); ft != fields->second.end()) {
          const std::string_view field_type = ft->second;
          if (!field_type.empty() && (l.copies_field || (l.type && *l.type == field_type))) continue;
        }
      }
    }
    nav.record_local_type(l.method, l.name, "");
  }
  std::vector<DeclaredLocal>().swap(acc.declared_locals);
}

void collect_calls_in(Syn body, const FileCtx& f, NodeId method_id, const EnumRefScope* scope, Acc& acc) {
  std::string_view src = f.src;
  std::vector<std::pair<Syn, Syn>> stack{{body, Syn()}};
  while (!stack.empty()) {
    auto [n, parent] = stack.back();
    stack.pop_back();
    std::string_view k = n.kind();
    if (k == "method_invocation") {
      client_from_invocation(n, f, method_id, acc);
      acc.calls.push_back(CallSite{method_id, qualifier_of(n, src), row_of(n)});
    } else if (k == "object_creation_expression") {
      client_from_creation(n, f, method_id, acc);
    } else if (k == "field_access") {
      Syn obj = n.field("object"), field = n.field("field");
      if (obj && field && obj.kind() == "identifier" && field.kind() == "identifier") {
        std::string_view ft = text(field, src);
        if (!ft.empty() && tarv_core::ascii::is_upper(ft.front()))
          push_member_ref(acc, MemberRef{std::string(ft), std::string(text(obj, src)), std::nullopt, method_id,
                                         row_of(n)});
      }
    } else if (k == "identifier") {
      if (scope && scope->constant_ids && parent) {
        std::string t(text(n, src));
        if (scope->constant_ids->contains(t) && !scope->locals.contains(t) && is_constant_use(n, parent))
          push_member_ref(acc, MemberRef{std::move(t), std::nullopt, scope->enum_qname, method_id, row_of(n)});
      }
    } else {
      declare_local(n, parent, src, method_id, acc);
    }
    for (Syn ch : named_children(n)) {
      std::string_view ck = ch.kind();
      if (ck == "lambda_expression" || ck == "class_declaration" || ck == "method_declaration") continue;
      stack.emplace_back(ch, n);
    }
  }
}

}  // namespace tarv_parser_java
