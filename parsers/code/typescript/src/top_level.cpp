#include "parsers/code/typescript/src/top_level.h"

#include <string>
#include <vector>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/typescript/src/call_walk.h"
#include "parsers/code/typescript/src/class_walk.h"
#include "parsers/code/typescript/src/shared_helpers.h"

namespace tarv_parser_typescript {

namespace node_kind = tarv_code_domain::node_kind;
namespace edge_category = tarv_code_domain::edge_category;
using tarv_code_domain::UnresolvedRef;

namespace {

void make_function(Node fn, Place place, std::string_view name, const FileCtx& file, Acc& acc) {
  std::string qname = std::string(file.file_qname) + "::" + std::string(name);
  NodeId id = NodeId::from_parts("code", file.repo, node_kind::FUNCTION, qname);
  acc.nodes.push_back(
      tarv_core::Node{id, file.repo, Confidence::Strong, build_cells_from(fn, std::nullopt, place, file)});
  acc.edges.push_back(tarv_core::Edge{file.module_id, id, edge_category::DEFINES, Confidence::Strong, {}});
  acc.top_fns[std::string(name)] = id;
  acc.nav.record(id, name, qname, node_kind::FUNCTION, file.module_id);
  record_callable(id, fn, acc);
  if (Node body = fn.field("body"); !body.is_null()) collect_calls_in(body, file.src, id, std::nullopt, acc);
}

}  // namespace

bool is_function_value(std::string_view kind) {
  return kind == "function_expression" || kind == "arrow_function" || kind == "generator_function";
}

namespace {

// A value without the parentheses written around it.
Node unwrapped(Node value) {
  while (!value.is_null() && value.kind() == "parenthesized_expression") value = first_named_non_comment(value);
  return value;
}

}  // namespace

Node function_value(Node value) {
  value = unwrapped(value);
  if (value.is_null() || !is_function_value(value.kind())) return Node();
  return value;
}

namespace {

// The functions an object literal holds (`{ list: () => http.get(u), get(id) { ... } }`,
// nested objects included) make their calls on behalf of `from`; calls in its
// other values run once, when the constant is made, and are not collected.
void object_functions(Node object, NodeId from, const FileCtx& file, Acc& acc) {
  std::vector<Node> objects{object};
  while (!objects.empty()) {
    Node o = objects.back();
    objects.pop_back();
    for (Node member : named_children(o)) {
      if (member.kind() == "method_definition") {
        collect_calls_in(member.field("body"), file.src, from, std::nullopt, acc);
      } else if (member.kind() == "pair") {
        Node value = unwrapped(member.field("value"));
        if (value.is_null()) continue;
        if (value.kind() == "object") {
          objects.push_back(value);
        } else if (Node fn = function_value(value); !fn.is_null()) {
          collect_calls_in(fn.field("body"), file.src, from, std::nullopt, acc);
        }
      }
    }
  }
}

// `exported` tells whether the declaration stands in an export statement: an
// exported constant has a node of its own, which its object's calls are made
// on behalf of; other object constants call on behalf of the module.
void declarator_functions(Node decl, bool exported, const FileCtx& file, Acc& acc) {
  bool own_node = exported && has_token(decl, "const");
  for (Node d : named_children(decl)) {
    if (d.kind() != "variable_declarator") continue;
    Node name = d.field("name");
    if (name.is_null() || name.kind() != "identifier") continue;
    Node raw = d.field("value");
    Node value = function_value(raw);
    if (!value.is_null()) {
      make_function(value, Place{d, decl}, text_of(name, file.src), file, acc);
      continue;
    }
    Node object = unwrapped(raw);
    if (object.is_null() || object.kind() != "object") continue;
    NodeId from = file.module_id;
    if (own_node)
      from = NodeId::from_parts("code", file.repo, node_kind::STATE_VAR,
                                std::string(file.file_qname) + "::" + std::string(text_of(name, file.src)));
    object_functions(object, from, file, acc);
  }
}

void interface(Node node, Place place, const FileCtx& file, Acc& acc) {
  Node name_node = node.field("name");
  if (name_node.is_null()) return;
  std::string_view name = text_of(name_node, file.src);
  std::string qname = std::string(file.file_qname) + "::" + std::string(name);
  NodeId id = NodeId::from_parts("code", file.repo, node_kind::INTERFACE, qname);
  acc.nodes.push_back(
      tarv_core::Node{id, file.repo, Confidence::Strong, build_cells_from(node, std::nullopt, place, file)});
  acc.edges.push_back(tarv_core::Edge{file.module_id, id, edge_category::DEFINES, Confidence::Strong, {}});
  acc.nav.record(id, name, qname, node_kind::INTERFACE, file.module_id);
  for (Node clause : named_children(node)) {
    if (clause.kind() != "extends_type_clause") continue;
    tarv_ts::Cursor c(clause);
    if (!c.goto_first_child()) continue;
    do {
      if (c.field_name() != "type") continue;
      Node type = c.node();
      auto base = heritage_type_name(type, file.src);
      if (!base) continue;
      // Each base once per interface, across merged declarations too.
      if (!acc.interface_bases.insert(IdName{id, std::string(*base)}).second) continue;
      acc.unresolved.push_back(
          UnresolvedRef{id, file.module_id, *heritage_qualifier(type, file.src), edge_category::INHERITS_FROM,
                        row_of(type)});
    } while (c.goto_next_sibling());
  }
}

}  // namespace

void visit_top(Node node, Place place, const FileCtx& file, Acc& acc) {
  std::string_view k = node.kind();
  if (k == "import_statement") {
    collect_import(node, file.src, file.file_qname, acc);
  } else if (k == "export_statement") {
    Node decl = node.field("declaration");
    if (decl.is_null()) {
      collect_reexport(node, file.src, file.file_qname, acc);
      return;
    }
    Place in_export{node, place.parent};
    if (decl.kind() == "lexical_declaration") visit_exported_const(decl, in_export, file, acc);
    visit_top(decl, in_export, file, acc);  // a declaration is never itself an export statement: one level only
  } else if (k == "enum_declaration") {
    visit_enum(node, place, file, acc);
  } else if (k == "class_declaration" || k == "abstract_class_declaration") {
    visit_class(node, place, file, acc);
  } else if (k == "lexical_declaration" || k == "variable_declaration") {
    declarator_functions(node, !place.parent.is_null() && place.parent.kind() == "export_statement", file, acc);
  } else if (k == "function_declaration" || k == "generator_function_declaration") {
    Node name = node.field("name");
    if (!name.is_null()) make_function(node, place, text_of(name, file.src), file, acc);
  } else if (k == "expression_statement") {
    collect_calls_in(node, file.src, file.module_id, std::nullopt, acc);
  } else if (k == "interface_declaration") {
    interface(node, place, file, acc);
  }
}

}  // namespace tarv_parser_typescript
