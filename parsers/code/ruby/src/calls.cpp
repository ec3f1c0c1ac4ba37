// Call sites, and the types of instance variables assigned a new object.
#include "parsers/code/ruby/src/steps.h"

namespace tarv_parser_ruby {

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

BodyNodes body_nodes(Node body) {
  BodyNodes out;
  struct Item {
    Node node;
    bool in_singleton_class;
  };
  std::vector<Item> stack{{body, false}};
  while (!stack.empty()) {
    Item it = stack.back();
    stack.pop_back();
    std::string_view k = it.node.kind();
    if (k == "call") {
      out.calls.push_back(it.node);
    } else if (!it.in_singleton_class && (k == "assignment" || k == "operator_assignment")) {
      out.assignments.push_back(it.node);
    }
    for (Node c : named_children(it.node)) {
      std::string_view ck = c.kind();
      if (ck == "class" || ck == "module" || ck == "method" || ck == "singleton_method") continue;
      stack.push_back({c, it.in_singleton_class || ck == "singleton_class"});
    }
  }
  return out;
}

void walk_calls(const BodyNodes& body, NodeId from, bool ivar_receivers, FileCtx& f) {
  for (Node n : body.calls) {
    collect_call(n, from, ivar_receivers, f);
    query_site(n, from, f);
  }
}

void walk_field_types(Node decl, const BodyNodes& body, NodeId class_id, FileCtx& f) {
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
  for (Node n : body.assignments) {
    if (n.kind() == "operator_assignment" && text_of(n.field(fl.operator_), f.src) != "||=") continue;
    Node left = n.field(fl.left), right = n.field(fl.right);
    if (!is(left, "instance_variable") || right.is_null()) continue;
    std::optional<std::string> type;
    if (right.kind() == "identifier") {
      if (auto it = params.find(std::string(text_of(right, f.src))); it != params.end()) type = it->second;
    } else {
      type = ruby_new_type(right, f.src);
    }
    if (!type) continue;
    auto& vars = f.st.field_types[class_id];
    auto [it, inserted] = vars.try_emplace(std::string(text_of(left, f.src)), *type);
    if (!inserted && it->second && *it->second != *type) it->second.reset();
  }
}

void flush_field_types(FileCtx& f) {
  for (const auto& [cls, vars] : f.st.field_types)
    for (const auto& [var, type] : vars)
      if (type) f.st.nav.record_field_type(cls, var, *type);
}

}  // namespace tarv_parser_ruby
