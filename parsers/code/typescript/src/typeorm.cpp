#include "parsers/code/typescript/src/typeorm.h"

#include <string>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/data_entity.h"
#include "code-domain/src/node_kind.h"
#include "core/src/unicode.h"
#include "parsers/code/typescript/src/readers.h"

namespace tarv_parser_typescript {

namespace node_kind = tarv_code_domain::node_kind;
namespace edge_category = tarv_code_domain::edge_category;

namespace {

std::string entity_qname(std::string_view name) { return "data_entity:sql:" + std::string(name); }

// A member of the class body carries @ObjectIdColumn: a document-store class.
bool has_object_id_column(Node class_node, std::string_view source) {
  Node body = class_node.field("body");
  if (body.is_null()) return false;
  for (Node member : named_children(body))
    for (Node c : named_children(member))
      if (c.kind() == "decorator" && decorator_name(c, source) == std::string_view("ObjectIdColumn")) return true;
  return false;
}

std::optional<std::string> entity_decorator_table(Node decorator, std::string_view source) {
  if (decorator.named_child_count() == 0) return std::nullopt;
  Node call = named_children(decorator).front();
  if (call.kind() != "call_expression") return std::nullopt;
  Node args = call.field("arguments");
  if (args.is_null()) return std::nullopt;
  Node first = first_named_non_comment(args);
  if (first.is_null()) return std::nullopt;
  std::optional<std::string> table =
      first.kind() == "object" ? object_string_prop(first, source) : literal_string(first, source);
  if (!table) return std::nullopt;
  std::string_view t = tarv_core::unicode::trim(*table);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

void typeorm_entity_step(Node class_node, const std::vector<Node>& decorators, std::string_view class_name,
                         NodeId class_id, std::string_view source, Acc& acc) {
  std::optional<Node> entity;
  for (Node d : decorators) {
    if (decorator_name(d, source) == std::string_view("Entity")) {
      entity = d;
      break;
    }
  }
  if (!entity || has_object_id_column(class_node, source)) return;
  std::optional<std::string> table = entity_decorator_table(*entity, source);
  acc.typeorm.entities += 1;
  std::optional<tarv_core::Cell> cell;
  if (table) {
    cell = tarv_code_domain::data_entity::table_cell(*table, "typeorm");
    acc.typeorm.table_cells += 1;
  }
  std::string qname = entity_qname(class_name);
  NodeId id = NodeId::from_parts("code", *acc.repo, node_kind::DATA_ENTITY, qname);
  if (auto [seen, fresh] = acc.typeorm.entities_seen.try_emplace(id, acc.nodes.size()); fresh) {
    tarv_core::Node node{id, *acc.repo, Confidence::Strong, {}};
    if (cell) node.cells.push_back(std::move(*cell));
    acc.nodes.push_back(std::move(node));
  } else if (cell) {
    // An access earlier in the file made the node: it takes the table cell.
    acc.nodes[seen->second].cells.push_back(std::move(*cell));
  }
  acc.nav.record(id, class_name, qname, node_kind::DATA_ENTITY, class_id);
  acc.edges.push_back(tarv_core::Edge{class_id, id, edge_category::DEFINES, Confidence::Strong, {}});
}

std::optional<std::string_view> typeorm_model_arg(Node arguments, std::string_view source) {
  Node first = first_named_non_comment(arguments);
  if (first.is_null()) return std::nullopt;
  std::string_view name;
  if (first.kind() == "member_expression") {
    Node prop = first.field("property");
    if (prop.is_null()) return std::nullopt;
    name = text_of(prop, source);
  } else if (first.kind() == "identifier") {
    name = text_of(first, source);
  } else {
    return std::nullopt;
  }
  if (name.empty() || name.front() < 'A' || name.front() > 'Z') return std::nullopt;
  return name;
}

void emit_typeorm_access(std::string_view entity, NodeId from, Acc& acc) {
  if (!acc.repo) return;
  acc.typeorm.repo_calls += 1;
  std::string qname = entity_qname(entity);
  NodeId id = NodeId::from_parts("code", *acc.repo, node_kind::DATA_ENTITY, qname);
  if (acc.typeorm.entities_seen.try_emplace(id, acc.nodes.size()).second) {
    acc.nodes.push_back(tarv_core::Node{id, *acc.repo, Confidence::Strong, {}});
    acc.nav.record(id, entity, qname, node_kind::DATA_ENTITY, std::nullopt);
  }
  if (acc.typeorm.access_seen.insert({from, id}).second)
    acc.edges.push_back(tarv_core::Edge{from, id, edge_category::ACCESSES_DATA, Confidence::Strong, {}});
}

void collect_inject_repository(Node node, NodeId from, std::string_view source, Acc& acc) {
  if (!acc.typeorm.typeorm_in_scope) return;
  if (Node type = node.field("type"); !type.is_null()) {
    if (annotated_class_type(type, source) == std::string_view("MongoRepository")) return;
  }
  for (Node d : named_children(node)) {
    if (d.kind() != "decorator" || decorator_name(d, source) != std::string_view("InjectRepository")) continue;
    if (d.named_child_count() == 0) continue;
    Node call = named_children(d).front();
    if (call.kind() != "call_expression") continue;
    Node args = call.field("arguments");
    if (args.is_null()) continue;
    if (auto name = typeorm_model_arg(args, source)) emit_typeorm_access(*name, from, acc);
  }
}

}  // namespace tarv_parser_typescript
