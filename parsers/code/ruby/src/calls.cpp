// Call sites, and the types of instance variables assigned a new object.
#include "parsers/code/ruby/src/steps.h"

namespace tarv_parser_ruby {

void push_body_children(Node n, std::vector<Node>& stack, bool skip_singleton_class) {
  for (Node c : named_children(n)) {
    std::string_view k = c.kind();
    if (k == "class" || k == "module" || k == "method" || k == "singleton_method") continue;
    if (skip_singleton_class && k == "singleton_class") continue;
    stack.push_back(c);
  }
}

void collect_call(Node call, NodeId from, bool ivar_receivers, FileCtx& f) {
  const Fields& fl = fields();
  Node method_node = call.field(fl.method);
  std::string_view method = text_of(method_node, f.src);
  if (method.empty()) return;
  Node receiver = call.field(fl.receiver);
  CallQualifier q;
  if (receiver.is_null()) {
    q = CallQualifier::Bare{std::string(method)};
  } else {
    std::string_view rt = text_of(receiver, f.src);
    std::string_view rk = receiver.kind();
    if (rt == "self") {
      q = CallQualifier::SelfMethod{std::string(method)};
    } else if (rk == "identifier" || rk == "constant") {
      q = CallQualifier::Attribute{std::string(rt), std::string(method)};
    } else if (rk == "instance_variable" && ivar_receivers) {
      q = CallQualifier::ComplexReceiver{std::string(rt), std::string(method)};
    } else {
      return;
    }
  }
  f.st.calls.push_back({from, std::move(q), line32(call.start_row())});
}

std::optional<std::string> ruby_new_type(Node n, std::string_view src) {
  const Fields& fl = fields();
  if (!is(n, "call") || text_of(n.field(fl.method), src) != "new") return std::nullopt;
  Node receiver = n.field(fl.receiver);
  std::string_view t;
  if (is(receiver, "constant"))
    t = text_of(receiver, src);
  else if (is(receiver, "scope_resolution"))
    t = text_of(receiver.field(fl.name), src);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

void walk_calls(Node body, NodeId from, bool ivar_receivers, FileCtx& f) {
  std::vector<Node> stack{body};
  while (!stack.empty()) {
    Node n = stack.back();
    stack.pop_back();
    if (n.kind() == "call") {
      collect_call(n, from, ivar_receivers, f);
      query_site(n, from, f);
    }
    push_body_children(n, stack, false);
  }
}

void walk_field_types(Node decl, Node body, NodeId class_id, FileCtx& f) {
  const Fields& fl = fields();
  absl::flat_hash_map<std::string, std::string> params;
  if (Node ps = decl.field(fl.parameters); !ps.is_null()) {
    for (Node p : named_children(ps)) {
      if (p.kind() != "optional_parameter" && p.kind() != "keyword_parameter") continue;
      Node name = p.field(fl.name), value = p.field(fl.value);
      if (name.is_null() || value.is_null()) continue;
      if (auto t = ruby_new_type(value, f.src)) params.insert_or_assign(std::string(text_of(name, f.src)), *t);
    }
  }
  auto& vars = f.st.field_types[class_id];
  std::vector<Node> stack{body};
  while (!stack.empty()) {
    Node n = stack.back();
    stack.pop_back();
    std::string_view k = n.kind();
    bool assignment =
        k == "assignment" || (k == "operator_assignment" && text_of(n.field(fl.operator_), f.src) == "||=");
    if (assignment) {
      Node left = n.field(fl.left), right = n.field(fl.right);
      if (is(left, "instance_variable") && !right.is_null()) {
        std::optional<std::string> type;
        if (right.kind() == "identifier") {
          if (auto it = params.find(std::string(text_of(right, f.src))); it != params.end()) type = it->second;
        } else {
          type = ruby_new_type(right, f.src);
        }
        if (type) {
          auto [it, inserted] = vars.try_emplace(std::string(text_of(left, f.src)), *type);
          if (!inserted && it->second && *it->second != *type) it->second.reset();
        }
      }
    }
    push_body_children(n, stack, true);
  }
}

void flush_field_types(FileCtx& f) {
  for (const auto& [cls, vars] : f.st.field_types)
    for (const auto& [var, type] : vars)
      if (type) f.st.nav.record_field_type(cls, var, *type);
}

}  // namespace tarv_parser_ruby
