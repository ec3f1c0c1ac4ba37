// Class fields: declared and constructed types, injection candidates,
// function-valued fields as methods and call-initialised fields as state.
#include <array>
#include <string>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/typescript/src/call_walk.h"
#include "parsers/code/typescript/src/class_walk.h"
#include "parsers/code/typescript/src/readers.h"
#include "parsers/code/typescript/src/shared_helpers.h"
#include "parsers/code/typescript/src/typeorm.h"

namespace tarv_parser_typescript {

namespace node_kind = tarv_code_domain::node_kind;
namespace edge_category = tarv_code_domain::edge_category;

namespace {

constexpr std::array<std::string_view, 16> kSignalFactories = {
    "input",     "model",        "signal",       "effect",          "output",     "computed",
    "toSignal",  "resource",     "viewChild",    "linkedSignal",    "viewChildren", "contentChild",
    "contentChildren", "rxResource", "httpResource", "outputFromObservable"};

bool is_signal_factory(std::string_view name) {
  for (std::string_view f : kSignalFactories)
    if (f == name) return true;
  return false;
}

size_t walk_size(const Acc& acc) { return acc.unresolved_calls.size() + acc.endpoint_candidates.size(); }

// Collects the calls of `code` for `id` and returns how many records it added.
uint64_t walk_counted(Node code, NodeId id, const ClassCtx& ctx, Acc& acc) {
  size_t before = walk_size(acc);
  collect_calls_in(code, ctx.source, id, ctx.class_id, acc);
  size_t after = walk_size(acc);
  return after > before ? after - before : 0;
}

NodeId push_member(Node field, std::string_view name, tarv_core::NodeKindId kind, const ClassCtx& ctx, Acc& acc) {
  std::string qname = std::string(ctx.class_qname) + "::" + std::string(name);
  NodeId id = NodeId::from_parts("code", ctx.repo, kind, qname);
  acc.nodes.push_back(
      tarv_core::Node{id, ctx.repo, Confidence::Strong, build_cells_from(field, std::nullopt, ctx)});
  acc.edges.push_back(tarv_core::Edge{ctx.class_id, id, edge_category::DEFINES, Confidence::Strong, {}});
  acc.member_ids[IdName{ctx.class_id, std::string(name)}] = id;
  acc.nav.record(id, name, qname, kind, ctx.class_id);
  return id;
}

}  // namespace

void visit_field(Node field, const ClassCtx& ctx, Acc& acc) {
  std::string_view src = ctx.source;
  Node name_node = field.field("name");
  bool has_name = !name_node.is_null();
  std::string_view name = has_name ? text_of(name_node, src) : std::string_view();
  bool suitable = has_name && (name_node.kind() == "property_identifier" ||
                               name_node.kind() == "private_property_identifier");
  Node value = field.field("value");

  // 1. Repository injection through a field decorator.
  collect_inject_repository(field, ctx.class_id, src, acc);

  // 2. Declared class type.
  bool has_class_type = false;
  if (Node type = field.field("type"); !type.is_null()) {
    if (auto t = annotated_class_type(type, src)) {
      has_class_type = true;
      if (has_name) acc.nav.record_field_type(ctx.class_id, name, *t);
    }
  }

  // 3. Constructed type and injection candidates.
  if (!value.is_null()) {
    if (value.kind() == "new_expression") {
      if (!has_class_type && has_name) {
        Node ctor = value.field("constructor");
        if (!ctor.is_null() && (ctor.kind() == "identifier" || ctor.kind() == "member_expression")) {
          if (auto t = heritage_type_name(ctor, src))
            acc.member_types[IdName{ctx.class_id, std::string(name)}] = std::string(*t);
        }
      }
    } else if (value.kind() == "call_expression") {
      inject_candidate_step(field, value, has_class_type, ctx, acc);
    }
  }

  // 4. A field holding a function is a method.
  if (!value.is_null() && suitable) {
    std::string_view vk = value.kind();
    bool arrow = vk == "arrow_function";
    if (arrow || vk == "function_expression" || vk == "generator_function") {
      if (ctx.method_names.contains(name) || acc.member_ids.contains(IdName{ctx.class_id, std::string(name)})) {
        acc.function_fields_shadowed += 1;
      } else {
        NodeId id = push_member(field, name, node_kind::METHOD, ctx, acc);
        record_callable(id, value, acc);
        if (Node body = value.field("body"); !body.is_null())
          acc.function_field_calls += walk_counted(body, id, ctx, acc);
        (arrow ? acc.function_fields_arrow : acc.function_fields_function) += 1;
      }
    }
  }

  // 5. A field initialised by a call is a state variable.
  if (value.is_null()) return;
  Node call = value;
  for (;;) {
    std::string_view k = call.kind();
    if (k != "as_expression" && k != "non_null_expression" && k != "satisfies_expression" &&
        k != "parenthesized_expression")
      break;
    call = first_named_non_comment(call);
    if (call.is_null()) return;
  }
  if (call.kind() != "call_expression") return;
  Node f = call.field("function");
  if (!f.is_null() && f.kind() == "identifier") {
    std::string_view callee = text_of(f, src);
    if (callee == "inject" || inject_import_bindings(acc.imports).contains(absl::string_view(callee.data(), callee.size()))) return;
  }
  if (!suitable || ctx.method_names.contains(name) ||
      acc.member_ids.contains(IdName{ctx.class_id, std::string(name)}))
    return;
  NodeId id = push_member(field, name, node_kind::STATE_VAR, ctx, acc);
  acc.state_calls += walk_counted(value, id, ctx, acc);
  acc.state_call_fields += 1;
  if (!f.is_null()) {
    if (auto factory = signal_factory_name(f, src); factory && is_signal_factory(*factory))
      acc.state_signal_fields += 1;
  }
}

}  // namespace tarv_parser_typescript
