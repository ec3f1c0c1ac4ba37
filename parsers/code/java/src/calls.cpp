// Call sites and member references of one method body.
#include <string>

#include "core/src/ascii.h"
#include "parsers/code/java/src/steps.h"
#include "parsers/code/java/src/syntax_util.h"

namespace tarv_parser_java {

using tarv_code_domain::CallQualifier;
using tarv_code_domain::CallSite;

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
  if (obj.kind() == "identifier") return CallQualifier::Attribute{std::string(text(obj, src)), std::move(name)};
  return CallQualifier::ComplexReceiver{std::string(text(obj, src)), std::move(name)};
}

}  // namespace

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
    } else if (k == "identifier" && scope && parent) {
      std::string t(text(n, src));
      if (scope->constant_ids.contains(t) && !scope->locals.contains(t) && is_constant_use(n, parent))
        push_member_ref(acc, MemberRef{std::move(t), std::nullopt, scope->enum_qname, method_id, row_of(n)});
    }
    for (Syn ch : named_children(n)) {
      std::string_view ck = ch.kind();
      if (ck == "lambda_expression" || ck == "class_declaration" || ck == "method_declaration") continue;
      stack.emplace_back(ch, n);
    }
  }
}

}  // namespace tarv_parser_java
