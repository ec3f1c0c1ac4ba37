// Local receiver types and call sites of function and method bodies.
#include <algorithm>

#include "core/src/diag.h"
#include "parsers/code/php/src/parse.h"
#include "parsers/code/php/src/steps.h"

namespace tarv_parser_php {

BodyNodes body_nodes(Node decl) {
  const Fields& fl = fields();
  BodyNodes out;
  Node body = decl.field(fl.body);
  out.body = body;
  struct Item {
    Node node;
    bool in_body;
  };
  std::vector<Item> stack{{decl, false}};
  while (!stack.empty()) {
    Item it = stack.back();
    stack.pop_back();
    std::string_view k = it.node.kind();
    if (k == "simple_parameter" || k == "property_promotion_parameter" || k == "assignment_expression") {
      out.typed.push_back(it.node);
    } else if (it.in_body && (k == "member_call_expression" || k == "nullsafe_member_call_expression" ||
                              k == "scoped_call_expression" || k == "function_call_expression")) {
      out.calls.push_back(it.node);
    }
    // The members of an anonymous class (`new class(...) {...}`) are its own,
    // `$this` there being that object; its arguments belong to this body.
    Node members = k == "anonymous_class" ? it.node.field(fl.body) : Node();
    for (Node c : named_children(it.node)) {
      std::string_view ck = c.kind();
      // A nested class, closure or function is a body of its own.
      if (ck == "class_declaration" || ck == "anonymous_function" || ck == "function_definition") continue;
      if (!members.is_null() && c == members) continue;
      stack.push_back({c, it.in_body || c == body});
    }
  }
  // The local types take the last assignment in source order; no two of
  // these nodes start at the same byte.
  std::sort(out.typed.begin(), out.typed.end(),
            [](Node a, Node b) { return a.start_byte() < b.start_byte(); });
  return out;
}

LocalTypes local_receiver_types(const BodyNodes& nodes, FileCtx& f) {
  const Fields& fl = fields();
  LocalTypes out;
  for (Node n : nodes.typed) {
    if (n.kind() != "assignment_expression") {
      Node type = n.field(fl.type), name = n.field(fl.name);
      if (!type.is_null() && !name.is_null())
        if (auto cls = class_type_name(text(type, f.src)))
          out.insert_or_assign(std::string(text(name, f.src)), std::move(*cls));
      continue;
    }
    Node left = n.field(fl.left), right = n.field(fl.right);
    if (is(left, "variable_name") && is(right, "object_creation_expression")) {
      Node first = right.named_child_count() > 0 ? right.named_child(0) : Node();
      if (is(first, "qualified_name") || is(first, "relative_name") || is(first, "name"))
        if (auto cls = class_type_name(text(first, f.src)))
          out.insert_or_assign(std::string(text(left, f.src)), std::move(*cls));
    }
  }
  return out;
}

// The receivers' and callees' texts come from the file's UTF-8 ranges, and a
// callee that is no plain name keeps at most a receiver's bytes: in a chain
// `$a->f()->g()` or `f(1)(2)` each one holds the one before it, so checking
// or copying each one whole would cost the square of the chain's length.
void collect_calls_in(const BodyNodes& nodes, NodeId caller, const LocalTypes& locals, FileCtx& f) {
  const Fields& fl = fields();
  for (Node n : nodes.calls) {
    std::string_view k = n.kind();
    if (k == "member_call_expression") {
      std::string_view object = f.utf8.text_of(n.field(fl.object));
      std::string_view method = text(n.field(fl.name), f.src);
      CallQualifier q;
      if (object == "$this") {
        q = CallQualifier::SelfMethod{std::string(method)};
      } else if (auto it = object.size() <= tarv_code_domain::kMaxReceiverBytes ? locals.find(std::string(object))
                                                                                 : locals.end();
                 it != locals.end()) {
        if (bind_debug_enabled()) tarv_core::diag::linef("[php-local-bind] {} -> {}::{}", object, it->second, method);
        q = CallQualifier::Attribute{it->second, std::string(method)};
      } else {
        q = CallQualifier::Attribute{tarv_code_domain::receiver_text(object), std::string(method)};
      }
      f.st.calls.push_back({caller, std::move(q), line32(n.start_row())});
    } else if (k == "scoped_call_expression") {
      f.st.calls.push_back({caller,
                            CallQualifier::Attribute{tarv_code_domain::receiver_text(f.utf8.text_of(n.field(fl.scope))),
                                                     std::string(text(n.field(fl.name), f.src))},
                            line32(n.start_row())});
      query_site(n, caller, f);
    } else if (k == "function_call_expression") {
      if (Node fn = n.field(fl.function); !fn.is_null())
        f.st.calls.push_back(
            {caller, CallQualifier::Bare{tarv_code_domain::receiver_text(f.utf8.text_of(fn))}, line32(n.start_row())});
    }
  }
}

Node nth_arg(Node arguments, size_t n) {
  if (arguments.is_null()) return Node();
  Kids args = named_children(arguments);
  return n < args.size() ? args[n] : Node();
}

Node arg_expr(Node arg) {
  if (arg.is_null()) return Node();
  if (arg.kind() != "argument") return arg;
  Node label = arg.field(fields().name);
  for (Node c : named_children(arg))
    if (label.is_null() || !(c == label)) return c;
  return Node();
}

}  // namespace tarv_parser_php
