// The declaration walk: the top-level declarations of one file, its
// containers (classes, mixins, enums, extension types and extensions) and
// the heritage references of classes.
#include <absl/container/flat_hash_map.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/unicode.h"
#include "doc/src/entity_cells.h"
#include "parsers/code/dart/src/steps.h"

namespace tarv_parser_dart {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;
namespace uc = tarv_core::unicode;

// A type declared at the top of the file.
struct LocalType {
  Node body;
  std::string qname;
  NodeId id;
  Node decl;
};

struct FileTypes {
  absl::flat_hash_map<std::string, LocalType> types;
  NameSet top_level_names;
};

const NameSet kNoNames;

Node body_of(Node decl) {
  if (decl.kind() == "mixin_declaration") return first_named_child_of_kind(decl, "class_body");
  return decl.field("body");
}

void push_decl(FileCtx& f, NodeId id, std::vector<tarv_core::Cell> cells, NodeId parent, std::string_view name,
               std::string_view qname, tarv_core::NodeKindId kind, tarv_core::EdgeCategoryId edge = ec::DEFINES) {
  f.st.nodes.push_back(tarv_core::Node{id, f.repo, tarv_core::Confidence::Strong, std::move(cells)});
  f.st.edges.push_back(tarv_core::Edge{parent, id, edge, tarv_core::Confidence::Strong, {}});
  f.st.nav.record(id, name, qname, kind, parent);
}

// The type heads of an extends, with or implements clause: `p.B<T>` is one
// head, "p.B".
std::vector<std::string> heritage_type_heads(Node clause, std::string_view src) {
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  bool dot = false;
  for (Node k : all_children(clause)) {
    if (k.kind() == ".") {
      dot = true;
      continue;
    }
    if (k.kind() == "type_identifier") {
      if (dot && !ranges.empty())
        ranges.back().second = k.end_byte();
      else
        ranges.emplace_back(k.start_byte(), k.end_byte());
    }
    dot = false;
  }
  std::vector<std::string> out;
  for (auto [b, e] : ranges)
    if (auto t = span_text(src, b, e)) out.emplace_back(*t);
  return out;
}

void emit_heritage_ref(std::string_view text, tarv_core::EdgeCategoryId cat, NodeId from, uint32_t line,
                       FileCtx& f) {
  std::string_view t = text.substr(0, text.find('<'));
  t = uc::trim(t);
  size_t cut = t.find_last_of(".:");
  if (cut != std::string_view::npos) t = t.substr(cut + 1);
  t = uc::trim(t);
  if (t.empty()) return;
  f.st.unresolved.push_back(tarv_code_domain::UnresolvedRef{
      from, f.module_id, tarv_code_domain::CallQualifier::Bare{std::string(t)}, cat, line});
}

void emit_mixin_or_interface_refs(Node clause, NodeId from, FileCtx& f) {
  for (const std::string& h : heritage_type_heads(clause, f.src))
    emit_heritage_ref(h, ec::IMPLEMENTS, from, clause.start_row(), f);
}

void class_rule(Node decl, FileCtx& f) {
  auto name = find_identifier(decl, f.src);
  if (!name) return;
  std::string qname = std::string(f.file_qname) + "::" + *name;
  NodeId id = f.id(nk::CLASS, qname);
  push_decl(f, id, entity_cells(decl, f.root, Node(), f), f.module_id, *name, qname, nk::CLASS);
  f.st.seen_node_ids.insert(id);
  if (Node sup = decl.field("superclass"); !sup.is_null()) {
    for (const std::string& h : heritage_type_heads(sup, f.src))
      emit_heritage_ref(h, ec::INHERITS_FROM, id, sup.start_row(), f);
    for (Node k : named_children(sup))
      if (k.kind() == "mixins") emit_mixin_or_interface_refs(k, id, f);
  }
  if (Node ifs = decl.field("interfaces"); !ifs.is_null()) emit_mixin_or_interface_refs(ifs, id, f);
  for (Node body : named_children(decl)) {
    if (body.kind() != "class_body") continue;
    NameSet members = container_member_names(decl, body, f);
    visit_members(body, qname, members, id, f);
    collect_dart_field_types(body, id, f);
  }
}

void enum_rule(Node decl, FileCtx& f) {
  Node name_node = decl.field("name");
  if (name_node.is_null()) name_node = first_named_child_of_kind(decl, "identifier");
  if (name_node.is_null()) return;
  std::string name(text_of(name_node, f.src));
  std::string qname = std::string(f.file_qname) + "::" + name;
  NodeId id = f.id(nk::ENUM, qname);
  push_decl(f, id, entity_cells(decl, f.root, Node(), f), f.module_id, name, qname, nk::ENUM);
  f.st.seen_node_ids.insert(id);
  Node body = decl.field("body");
  if (body.is_null()) return;
  NameSet members = container_member_names(decl, body, f);
  for (Node c : named_children(body)) {
    if (c.kind() != "enum_constant") continue;
    std::string_view cname = text_of(c.field("name"), f.src);
    if (cname.empty()) continue;
    std::string cq = qname + "::" + std::string(cname);
    NodeId cid = f.id(nk::ATTRIBUTE, cq);
    if (f.st.seen_node_ids.insert(cid).second)
      push_decl(f, cid, entity_cells(c, body, decl, f), id, cname, cq, nk::ATTRIBUTE, ec::HAS_ATTRIBUTE);
    ++f.st.n.enum_constants;
    for (Node a : named_children(c))
      if (a.kind() == "arguments" || a.kind() == "argument_part")
        collect_calls_in(a, cid, DartCallScope{members, kNoNames}, f);
  }
  f.st.n.enum_members += visit_members(body, qname, members, id, f);
  collect_dart_field_types(body, id, f);
}

void emit_container(Node decl, Node body, std::string_view name, std::string_view parent_qname, NodeId parent,
                    FileCtx& f) {
  std::string qname = std::string(parent_qname) + "::" + std::string(name);
  NodeId id = f.id(nk::CLASS, qname);
  if (f.st.seen_node_ids.insert(id).second) push_decl(f, id, entity_cells(decl, f.root, Node(), f), parent, name, qname, nk::CLASS);
  NameSet members = container_member_names(decl, body, f);
  visit_members(body, qname, members, id, f);
  collect_dart_field_types(body, id, f);
}

void visit_container(Node decl, FileCtx& f) {
  auto name = decl_name(decl, f.src);
  Node body = body_of(decl);
  if (!name || body.is_null()) return;
  std::string_view k = decl.kind();
  if (k == "extension_declaration")
    ++f.st.n.extensions;
  else if (k == "mixin_declaration")
    ++f.st.n.mixins;
  else
    ++f.st.n.extension_types;
  emit_container(decl, body, *name, f.file_qname, f.module_id, f);
}

// The children of an extension's on-type, in order.
Kids on_type_children(Node decl) {
  Kids out;
  Kids all = all_children(decl);
  for (uint32_t i = 0; i < all.size(); ++i)
    if (decl.field_name_for_child(i) == "class") out.push_back(all[i]);
  return out;
}

void visit_extension(Node decl, const FileTypes& ft, FileCtx& f) {
  Node body = decl.field("body");
  if (body.is_null()) return;
  Kids on = on_type_children(decl);
  std::string target;
  bool qualified = false;
  for (Node k : on) qualified |= k.kind() == ".";
  if (!qualified && !on.empty() && on[0].kind() == "type_identifier") {
    std::string_view t = text_of(on[0], f.src);
    target = std::string(uc::trim(t.substr(0, t.find('<'))));
  }
  if (!target.empty()) {
    if (auto it = ft.types.find(target); it != ft.types.end()) {
      const LocalType& lt = it->second;
      NameSet names = lt.body.is_null() ? NameSet{} : container_member_names(lt.decl, lt.body, f);
      for (const std::string& n : ft.top_level_names) names.erase(n);
      for (std::string n : class_member_names(body, f)) names.insert(std::move(n));
      ++f.st.n.extensions;
      visit_members(body, lt.qname, names, lt.id, f);
      return;
    }
  }
  if (on.empty()) return;
  std::string_view k0 = on[0].kind();
  std::string t;
  if (k0 == "Function" || k0 == "function_type") {
    t = "Function";
  } else if (k0 == "void_type") {
    t = "void";
  } else if (k0 == "record_type") {
    t = "Record";
  } else {
    for (size_t i = on.size(); i-- > 0;)
      if (on[i].kind() == "type_identifier") {
        t = std::string(uc::trim(text_of(on[i], f.src)));
        break;
      }
    if (t.empty()) return;
  }
  ++f.st.n.unnamed_ext_containers;
  emit_container(decl, body, "extension<" + t + ">", f.file_qname, f.module_id, f);
}

}  // namespace

std::vector<tarv_core::Cell> entity_cells(Node decl, Node parent, Node grandparent, FileCtx& f, Node redacted) {
  return tarv_doc::entity_cells(decl, decl, f.src, f.path, f.docs->leading_doc(decl, parent, grandparent), redacted);
}

std::vector<tarv_core::Cell> member_cells(const ClassMember& m, Node body, Node container, FileCtx& f) {
  return tarv_doc::entity_cells(m.first, m.last, f.src, f.path, f.docs->leading_doc(m.first, body, container));
}

std::optional<std::string> decl_name(Node decl, std::string_view src) {
  Node name = decl.field("name");
  if (!name.is_null()) {
    if (name.kind() == "identifier") return std::string(text_of(name, src));
    if (Node id = first_named_child_of_kind(name, "identifier"); !id.is_null()) return std::string(text_of(id, src));
    return std::string(text_of(name, src));
  }
  return find_identifier(decl, src);
}

void visit_top(FileCtx& f) {
  Kids top = named_children(f.root);
  FileTypes ft;
  for (Node c : top) {
    std::string_view k = c.kind();
    std::optional<std::string> name;
    tarv_core::NodeKindId kind = nk::CLASS;
    if (k == "enum_declaration") {
      name = decl_name(c, f.src);
      kind = nk::ENUM;
    } else if (k == "extension_type_declaration" || k == "mixin_declaration") {
      name = decl_name(c, f.src);
    } else if (k == "class_definition") {
      name = find_identifier(c, f.src);
    }
    if (!name) continue;
    std::string qname = std::string(f.file_qname) + "::" + *name;
    NodeId id = f.id(kind, qname);
    ft.types.try_emplace(*name, LocalType{body_of(c), std::move(qname), id, c});
  }
  for (Node c : top) {
    std::string_view k = c.kind();
    if (k == "getter_signature" || k == "setter_signature" || k == "function_signature") {
      ft.top_level_names.insert(std::string(text_of(c.field("name"), f.src)));
    } else if (k == "initialized_identifier_list" || k == "static_final_declaration_list") {
      for (Node d : named_children(c)) ft.top_level_names.insert(std::string(text_of(declarator_name(d), f.src)));
    }
  }
  f.st.type_names.clear();
  for (const auto& [name, lt] : ft.types) f.st.type_names.insert(name);

  Kids all = all_children(f.root);
  for (size_t i = 0; i < all.size(); ++i) {
    Node c = all[i];
    if (!c.is_named()) continue;
    std::string_view k = c.kind();
    if (k == "import_or_export") {
      import_rule(c, f);
    } else if (k == "class_definition") {
      class_rule(c, f);
    } else if (k == "enum_declaration") {
      enum_rule(c, f);
    } else if (k == "mixin_declaration" || k == "extension_type_declaration") {
      visit_container(c, f);
    } else if (k == "extension_declaration") {
      if (c.field("name").is_null())
        visit_extension(c, ft, f);
      else
        visit_container(c, f);
    } else if (k == "function_signature" || k == "getter_signature" || k == "setter_signature") {
      top_level_function(c, sibling_body(all, i), f);
    } else if (k == "initialized_identifier_list" || k == "static_final_declaration_list") {
      top_level_variables(all, i, f);
    }
  }
}

}  // namespace tarv_parser_dart
