// Members of a type body: methods, initialisers, deinitialisers, subscripts
// and computed or observed properties as METHOD nodes, and the declared
// types of stored properties.
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/unicode.h"
#include "parsers/code/swift/src/steps.h"

namespace tarv_parser_swift {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;

std::string member_qname(const Owner& owner, std::string_view name) {
  std::string q = owner.qname;
  q += "::";
  q += name;
  return q;
}

void walk_body(Node body, NodeId id, FileCtx& f) {
  if (body.is_null()) return;
  collect_calls_in(body, id, f);
  collect_client_endpoints_in(body, id, f);
}

// The bound name of a property's "name" pattern.
std::optional<std::string_view> bound_name(Node pattern, std::string_view src) {
  Node id = pattern.field("bound_identifier");
  if (id.is_null()) return std::nullopt;
  std::string_view t = name_text(id, src);
  if (t.empty()) return std::nullopt;
  return t;
}

bool starts_upper(std::string_view t) {
  if (t.empty()) return false;
  tarv_core::unicode::Decoded d = tarv_core::unicode::decode(t, 0);
  if (!d.ok) return false;
  if (d.cp < 0x80) return d.cp >= 'A' && d.cp <= 'Z';
  return tarv_core::unicode::general_category(d.cp) == "Lu";
}

void field_types(Node decl, const Owner& owner, FileCtx& f) {
  std::optional<std::string_view> field;
  bool annotated = false;
  for (const FieldChild& c : all_children_with_fields(decl)) {
    std::optional<std::string> type;
    if (c.field == "name") {
      field = bound_name(c.node, f.src);
      annotated = false;
      continue;
    }
    if (c.node.kind() == "type_annotation") {
      annotated = true;
      Node t = c.node.field("name");
      if (!t.is_null()) type = simple_type_name(t, f.src);
    } else if (c.field == "value" && !annotated) {
      Node v = c.node;
      if (v.kind() == "call_expression") {
        Node callee = first_named(v);
        if (is(callee, "simple_identifier")) {
          std::string_view t = name_text(callee, f.src);
          if (starts_upper(t)) type = std::string(t);
        }
      }
      annotated = false;
    } else {
      continue;
    }
    if (field && type) {
      f.st.nav.record_field_type(owner.id, *field, *type);
      ++f.st.fields;
    }
  }
}

void property_member(Node decl, Node body, const Owner& owner, FileCtx& f) {
  Node pattern = decl.field("name");
  if (pattern.is_null()) return;
  auto name = bound_name(pattern, f.src);
  if (!name) return;
  ++f.st.computed;
  NodeId id = visit_member(decl, *name, body, owner, f);
  f.st.accessors.insert(id);
}

}  // namespace

NodeId visit_member(Node decl, std::string_view name, Node body, const Owner& owner, FileCtx& f) {
  std::string qname = member_qname(owner, name);
  NodeId id = f.id(nk::METHOD, qname);
  bool first = f.st.seen_member_ids.insert(id).second;
  push_or_merge(f, id, entity_cells(decl, owner.body, owner.decl, f), first, true);
  if (first) {
    f.st.edges.push_back(tarv_core::Edge{owner.id, id, ec::DEFINES, tarv_core::Confidence::Strong, {}});
    f.st.nav.record(id, name, qname, nk::METHOD, owner.id);
  }
  walk_body(body, id, f);
  return id;
}

void method_rule(Node decl, const Owner& owner, FileCtx& f) {
  Node name_node = decl.field("name");
  if (name_node.is_null()) return;
  std::string_view name = name_text(name_node, f.src);
  std::string qname = member_qname(owner, name);
  NodeId id = f.id(nk::METHOD, qname);
  f.st.first_node.try_emplace(id, f.st.nodes.size());
  f.st.nodes.push_back(tarv_core::Node{id, f.repo, tarv_core::Confidence::Strong, entity_cells(decl, owner.body, owner.decl, f)});
  f.st.edges.push_back(tarv_core::Edge{owner.id, id, ec::DEFINES, tarv_core::Confidence::Strong, {}});
  f.st.nav.record(id, name, qname, nk::METHOD, owner.id);
  walk_body(decl.field("body"), id, f);
}

void property_rule(Node decl, const Owner& owner, FileCtx& f) {
  if (Node computed = decl.field("computed_value"); !computed.is_null()) {
    property_member(decl, computed, owner, f);
    return;
  }
  if (Node observed = first_named_child_of_kind(decl, "willset_didset_block"); !observed.is_null())
    property_member(decl, observed, owner, f);
  field_types(decl, owner, f);
}

std::optional<std::string> simple_type_name(Node type, std::string_view src) {
  while (type.kind() == "optional_type") {
    type = type.field("wrapped");
    if (type.is_null()) return std::nullopt;
  }
  if (type.kind() != "user_type") return std::nullopt;
  Node last;
  for (Node c : named_children(type))
    if (c.kind() == "type_identifier") last = c;
  if (last.is_null()) return std::nullopt;
  std::string_view t = name_text(last, src);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace tarv_parser_swift
