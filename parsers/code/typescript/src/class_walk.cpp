#include "parsers/code/typescript/src/class_walk.h"

#include <string>
#include <vector>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/typescript/src/call_walk.h"
#include "parsers/code/typescript/src/readers.h"
#include "parsers/code/typescript/src/shared_helpers.h"
#include "parsers/code/typescript/src/typeorm.h"

namespace tarv_parser_typescript {

namespace node_kind = tarv_code_domain::node_kind;
namespace edge_category = tarv_code_domain::edge_category;
using tarv_code_domain::NavFact;
using tarv_code_domain::UnresolvedRef;

namespace {

void push_heritage(Node type, tarv_core::EdgeCategoryId category, const ClassCtx& ctx, Acc& acc) {
  auto q = heritage_qualifier(type, ctx.source);
  if (!q) return;
  acc.unresolved.push_back(UnresolvedRef{ctx.class_id, ctx.module_id, std::move(*q), category, row_of(type)});
}

void heritage(Node class_node, const ClassCtx& ctx, Acc& acc) {
  for (Node h : named_children(class_node)) {
    if (h.kind() != "class_heritage") continue;
    for (Node clause : named_children(h)) {
      if (clause.kind() == "implements_clause") {
        for (Node t : named_children(clause)) push_heritage(t, edge_category::IMPLEMENTS, ctx, acc);
      } else if (clause.kind() == "extends_clause") {
        // A base is an expression: only a name or a dotted name names a
        // class; the class a call (`mix(Base)`) or a condition gives is not
        // known here, and its text is no type name.
        tarv_ts::Cursor c(clause);
        if (!c.goto_first_child()) continue;
        do {
          if (c.field_name() != "value") continue;
          std::string_view k = c.node().kind();
          if (k == "identifier" || k == "member_expression")
            push_heritage(c.node(), edge_category::INHERITS_FROM, ctx, acc);
        } while (c.goto_next_sibling());
      }
    }
    break;  // only the first heritage clause counts
  }
}

// The METHOD node of a method or abstract signature, with its DEFINES edge,
// member index entry, accessor mark and navigation record.
NodeId push_method(Node member, std::optional<Node> first_dec, std::string_view name, const ClassCtx& ctx, Acc& acc) {
  std::string qname = std::string(ctx.class_qname) + "::" + std::string(name);
  NodeId id = NodeId::from_parts("code", ctx.repo, node_kind::METHOD, qname);
  acc.nodes.push_back(tarv_core::Node{id, ctx.repo, Confidence::Strong,
                                      build_cells_from(member, first_dec, ctx)});
  acc.edges.push_back(tarv_core::Edge{ctx.class_id, id, edge_category::DEFINES, Confidence::Strong, {}});
  acc.member_ids[IdName{ctx.class_id, std::string(name)}] = id;
  if (is_accessor(member)) acc.accessor_ids.insert(id);
  acc.nav.record(id, name, qname, node_kind::METHOD, ctx.class_id);
  return id;
}

void method_step(Node member, std::optional<Node> first_dec, const ClassCtx& ctx, Acc& acc) {
  std::string_view name = text_of(member.field("name"), ctx.source);
  NodeId id = push_method(member, first_dec, name, ctx, acc);
  record_callable(id, member, acc);
  if (Node params = member.field("parameters"); !params.is_null())
    for (Node p : named_children(params)) collect_inject_repository(p, id, ctx.source, acc);
  if (Node body = member.field("body"); !body.is_null()) collect_calls_in(body, ctx.source, id, ctx.class_id, acc);
}

void abstract_method_step(Node member, std::optional<Node> first_dec, const ClassCtx& ctx, Acc& acc) {
  std::string_view name = text_of(member.field("name"), ctx.source);
  if (acc.member_ids.contains(IdName{ctx.class_id, std::string(name)})) return;
  NodeId id = push_method(member, first_dec, name, ctx, acc);
  // The "method declared in a class body" fact marks abstract signatures.
  acc.nav.record_fact(id, NavFact{NavFact::ClassMethod{}});
  acc.abstract_methods += 1;
}

}  // namespace

void visit_class(Node node, Place place, const FileCtx& file, Acc& acc) {
  std::string_view source = file.src;
  NodeId module_id = file.module_id;
  RepoId repo = file.repo;
  Node name_node = node.field("name");
  if (name_node.is_null()) return;
  std::string_view name = text_of(name_node, source);
  std::string qname = std::string(file.file_qname) + "::" + std::string(name);
  NodeId id = NodeId::from_parts("code", repo, node_kind::CLASS, qname);
  acc.nodes.push_back(tarv_core::Node{id, repo, Confidence::Strong, build_cells_from(node, std::nullopt, place, file)});
  acc.edges.push_back(tarv_core::Edge{module_id, id, edge_category::DEFINES, Confidence::Strong, {}});
  acc.nav.record(id, name, qname, node_kind::CLASS, module_id);
  if (node.kind() == "abstract_class_declaration") acc.abstract_classes += 1;

  Node body = node.field("body");
  ClassCtx ctx{node, body, id, qname, module_id, repo, source, file.path, file.docs,
               class_decorators(node, place.parent, acc.root_decorators), {}};
  heritage(node, ctx, acc);
  if (acc.typeorm.imports_typeorm) typeorm_entity_step(node, ctx.decorators, name, id, source, acc);

  if (body.is_null()) return;
  tarv_ts::Kids members = named_children(body);
  for (Node m : members) {
    if (m.kind() != "method_definition" && m.kind() != "abstract_method_signature") continue;
    if (Node n = m.field("name"); !n.is_null()) ctx.method_names.insert(text_of(n, source));
  }
  for (size_t i = 0; i < members.size(); ++i) {
    Node m = members[i];
    std::string_view k = m.kind();
    if (k == "abstract_method_signature") {
      Node n = m.field("name");
      if (!n.is_null() && (n.kind() == "property_identifier" || n.kind() == "private_property_identifier"))
        abstract_method_step(m, first_decorator_in(members, i), ctx, acc);
    } else if (k == "public_field_definition") {
      visit_field(m, ctx, acc);
    } else if (k == "method_definition" && !m.field("name").is_null()) {
      method_step(m, first_decorator_in(members, i), ctx, acc);
    }
  }
  constructor_injection(body, ctx, acc);
  constructor_field_types(body, ctx, acc);
}

}  // namespace tarv_parser_typescript
