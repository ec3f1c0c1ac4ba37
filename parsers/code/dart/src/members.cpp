// Members of container bodies, top-level functions, getters and setters, and
// top-level variables.
#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/secret_names.h"
#include "code-domain/src/node_kind.h"
#include "doc/src/position.h"
#include "parsers/code/dart/src/steps.h"

namespace tarv_parser_dart {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;

const NameSet kEmptyNames;

enum class SigClass { None, Accessor, Method, Operator, Ctor };

struct Signature {
  SigClass cls = SigClass::None;
  std::string name;
};

std::string name_or_identifier(Node sig, std::string_view src) {
  Node name = sig.field("name");
  if (!name.is_null()) return std::string(text_of(name, src));
  return find_identifier(sig, src).value_or("");
}

// The nodes that spell a constructor's name: Cart, or Cart . empty.
Kids constructor_name_nodes(Node sig) {
  Kids out;
  Kids all = all_children(sig);
  if (sig.kind() == "constructor_signature") {
    for (uint32_t i = 0; i < all.size(); ++i)
      if (sig.field_name_for_child(i) == "name") out.push_back(all[i]);
    return out;
  }
  for (Node k : all) {
    std::string_view kind = k.kind();
    if (kind == "formal_parameter_list") break;
    if (kind == "identifier" || kind == ".") out.push_back(k);
  }
  return out;
}

std::string constructor_name(Node sig, std::string_view src) {
  Kids nodes = constructor_name_nodes(sig);
  if (nodes.empty() || nodes[0].kind() != "identifier") return {};
  if (nodes.size() == 1) return std::string(text_of(nodes[0], src));
  Node last = nodes.back();
  return std::string(text_of(last.kind() == "identifier" ? last : nodes[0], src));
}

std::string operator_name(Node sig, std::string_view src) {
  std::string op;
  bool after_kw = false;
  for (Node k : all_children(sig)) {
    if (k.kind() == "formal_parameter_list") break;
    if (after_kw) {
      for (char c : text_of(k, src))
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') op.push_back(c);
    }
    if (!k.is_named() && k.kind() == "operator") after_kw = true;
  }
  if (op.empty()) return {};
  return "operator" + op;
}

// The member a signature holder declares, if any.
Signature holder_signature(Node holder, std::string_view src) {
  for (Node k : named_children(holder)) {
    std::string_view kind = k.kind();
    if (kind == "getter_signature" || kind == "setter_signature")
      return {SigClass::Accessor, name_or_identifier(k, src)};
    if (kind == "function_signature") return {SigClass::Method, name_or_identifier(k, src)};
    if (kind == "operator_signature") return {SigClass::Operator, operator_name(k, src)};
    if (kind == "constructor_signature" || kind == "factory_constructor_signature" ||
        kind == "constant_constructor_signature" || kind == "redirecting_factory_constructor_signature")
      return {SigClass::Ctor, constructor_name(k, src)};
  }
  return {};
}

bool is_plain_literal(std::string_view k) {
  return k == "true" || k == "false" || k == "null_literal" || k == "string_literal" || k == "hex_integer_literal" ||
         k == "decimal_integer_literal" || k == "decimal_floating_point_literal";
}

bool is_type_prefix(std::string_view k) {
  for (std::string_view t : {".", "?", "var", "late", "static", "external", "Function", "covariant",
                             "void_type", "record_type", "function_type", "inferred_type", "nullable_type",
                             "type_arguments", "type_identifier", "const_builtin", "final_builtin"})
    if (k == t) return true;
  return false;
}

void emit_top_level_var(Node var, Node list, const std::optional<std::string>& doc, FileCtx& f) {
  Node name_node = declarator_name(var);
  if (name_node.is_null()) return;
  Node value = declarator_value(var);
  if (!value.is_null() && !doc && is_plain_literal(value.kind())) return;
  std::string_view name = text_of(name_node, f.src);
  if (name.empty()) return;
  std::string qname = std::string(f.file_qname) + "::" + std::string(name);
  NodeId id = f.id(nk::STATE_VAR, qname);
  if (f.st.seen_node_ids.insert(id).second) {
    Node secret = tarv_code_domain::is_secret_name(name) ? value : Node();
    auto cells = entity_cells(var, list, f.root, f, secret);
    if (doc && cells.size() < 3) cells.push_back({ct::DOC, tarv_core::CellPayload::text(*doc)});
    f.st.nodes.push_back(tarv_core::Node{id, f.repo, tarv_core::Confidence::Strong, std::move(cells)});
    f.st.edges.push_back(tarv_core::Edge{f.module_id, id, ec::DEFINES, tarv_core::Confidence::Strong, {}});
    f.st.nav.record(id, name, qname, nk::STATE_VAR, f.module_id);
  }
  if (value.is_null()) return;
  ++f.st.n.initialisers;
  collect_calls_in(var, id, DartCallScope{kEmptyNames, kEmptyNames}, f);
}

}  // namespace

uint64_t visit_members(Node body, std::string_view qname, const NameSet& members, NodeId owner, FileCtx& f) {
  uint64_t found = 0;
  Node container = body.parent();
  for (const ClassMember& m : f.members_of(body)) {
    SigClass cls = SigClass::None;
    Node holder;
    NodeId id;
    for (Node k : m.kids) {
      std::string_view kind = k.kind();
      if (kind == "declaration" || kind == "method_signature") {
        Signature sig = holder_signature(k, f.src);
        if (sig.cls == SigClass::None || sig.name.empty()) continue;
        std::string mq = std::string(qname) + "::" + sig.name;
        id = f.id(nk::METHOD, mq);
        if (f.st.seen_node_ids.insert(id).second) {
          f.st.nodes.push_back(tarv_core::Node{id, f.repo, tarv_core::Confidence::Strong, member_cells(m, body, container, f)});
          f.st.edges.push_back(tarv_core::Edge{owner, id, ec::DEFINES, tarv_core::Confidence::Strong, {}});
          f.st.nav.record(id, sig.name, mq, nk::METHOD, owner);
        }
        bool bodiless = kind == "declaration";
        if (bodiless && (sig.cls == SigClass::Method || sig.cls == SigClass::Accessor)) ++f.st.n.abstract;
        if (sig.cls == SigClass::Ctor) ++f.st.n.ctors;
        if (sig.cls == SigClass::Operator) {
          ++f.st.n.operators;
          if (bodiless) ++f.st.n.abstract;
        }
        for (Node c : named_children(k)) {
          if (c.kind() != "redirection" && c.kind() != "initializers") continue;
          LocalTypes types;
          NameSet locals = local_names(k, c, f.src, &types);
          collect_calls_in(c, id, DartCallScope{members, locals, &types}, f);
        }
        cls = sig.cls;
        holder = k;
      } else if (kind == "function_body") {
        if (cls == SigClass::None) continue;
        if (cls == SigClass::Accessor) ++f.st.n.accessors;
        LocalTypes types;
        NameSet locals = local_names(holder, k, f.src, &types);
        collect_calls_in(k, id, DartCallScope{members, locals, &types}, f);
      }
    }
    if (cls != SigClass::None) ++found;
  }
  return found;
}

NameSet class_member_names(Node body, FileCtx& f) {
  std::string_view src = f.src;
  NameSet out;
  for (const ClassMember& m : f.members_of(body)) {
    for (Node k : named_children(m.kids[0])) {
      std::string_view kind = k.kind();
      if (kind == "identifier_list") {
        for (Node id : named_children(k))
          if (id.kind() == "identifier") out.insert(std::string(text_of(id, src)));
      } else if (kind == "getter_signature" || kind == "setter_signature" || kind == "function_signature") {
        out.insert(std::string(text_of(k.field("name"), src)));
      } else if (kind == "initialized_identifier_list" || kind == "static_final_declaration_list") {
        for (Node d : named_children(k)) out.insert(std::string(text_of(declarator_name(d), src)));
      }
    }
  }
  return out;
}

NameSet container_member_names(Node decl, Node body, FileCtx& f) {
  std::string_view src = f.src;
  NameSet out = class_member_names(body, f);
  for (Node c : named_children(body))
    if (c.kind() == "enum_constant") out.insert(std::string(text_of(c.field("name"), src)));
  if (Node rep = decl.field("representation"); !rep.is_null())
    out.insert(std::string(text_of(rep.field("name"), src)));
  return out;
}

void top_level_function(Node sig, Node body, FileCtx& f) {
  auto name = find_identifier(sig, f.src);
  if (!name) {
    Node inner = first_named_child_of_kind(sig, "function_signature");
    if (!inner.is_null()) name = find_identifier(inner, f.src);
  }
  if (!name) return;
  std::string qname = std::string(f.file_qname) + "::" + *name;
  NodeId id = f.id(nk::FUNCTION, qname);
  if (sig.kind() != "function_signature") ++f.st.n.top_accessors;
  if (f.st.seen_node_ids.insert(id).second) {
    Node end = body.is_null() ? sig : body;
    auto code = span_text(f.src, sig.start_byte(), end.end_byte());
    std::vector<tarv_core::Cell> cells;
    cells.push_back({ct::CODE, tarv_core::CellPayload::text(code ? *code : text_of(sig, f.src))});
    cells.push_back({ct::POSITION, tarv_core::CellPayload::json(tarv_doc::position_json_span(sig, end, f.path))});
    if (auto doc = f.docs->leading_doc(sig, f.root, Node())) cells.push_back({ct::DOC, tarv_core::CellPayload::text(*doc)});
    f.st.nodes.push_back(tarv_core::Node{id, f.repo, tarv_core::Confidence::Strong, std::move(cells)});
    f.st.edges.push_back(tarv_core::Edge{f.module_id, id, ec::DEFINES, tarv_core::Confidence::Strong, {}});
    f.st.nav.record(id, *name, qname, nk::FUNCTION, f.module_id);
  }
  if (body.is_null()) {
    ++f.st.n.bodyless;
    return;
  }
  ++f.st.n.bodies;
  LocalTypes types;
  NameSet locals = local_names(sig, body, f.src, &types);
  collect_calls_in(body, id, DartCallScope{kEmptyNames, locals, &types}, f);
}

void top_level_variables(const Kids& top, size_t at, FileCtx& f) {
  Node list = top[at];
  Node anchor = list;
  if (list.kind() == "initialized_identifier_list") {
    for (size_t i = at; i-- > 0 && is_type_prefix(top[i].kind());) anchor = top[i];
  } else {
    for (size_t i = at, looked = 0; i-- > 0 && looked < 8; ++looked) {
      Node s = top[i];
      std::string_view k = s.kind();
      if (k == "late" || k == "const_builtin" || k == "final_builtin") {
        anchor = s;
        break;
      }
    }
  }
  std::optional<std::string> doc = f.docs->leading_doc(anchor, f.root, Node());
  std::string_view item = list.kind() == "initialized_identifier_list" ? "initialized_identifier"
                                                                       : "static_final_declaration";
  for (Node v : named_children(list))
    if (v.kind() == item) emit_top_level_var(v, list, doc, f);
}

}  // namespace tarv_parser_dart
