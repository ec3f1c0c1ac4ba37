// Type declarations: STRUCT, INTERFACE and interface METHOD nodes, alias
// facts, embedded-type references and struct field types.
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/go/src/signatures.h"
#include "parsers/code/go/src/type_shapes.h"
#include "parsers/code/go/src/steps.h"

namespace tarv_parser_go {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;

namespace {

CallQualifier embedded_iface_qualifier(std::string_view package, std::string_view name) {
  return CallQualifier::Attribute{std::string(package), std::string(name)};
}

CallQualifier embedded_struct_qualifier(std::string_view name) { return CallQualifier::Bare{std::string(name)}; }

void push_inherits(Acc& ctx, NodeId from, CallQualifier q, Node at) {
  ctx.unresolved.push_back({from, *ctx.module_id, std::move(q), ec::INHERITS_FROM, row_of(at)});
}

void interface_steps(Node spec, Node iface, NodeId iface_id, std::string_view iface_qname, const FileCtx& f,
                     Acc& ctx) {
  Node tp = spec.field(F().type_parameters);
  std::vector<std::string> params = sorted_type_params(type_param_names(tp, f.src));
  bool generic = !tp.is_null();
  for (Node e : named_kids(iface)) {
    std::string_view k = e.kind();
    if (k == "method_elem") {
      std::string_view name = text_of(e.field(F().name), f.src);
      if (name.empty()) continue;
      std::string qname = std::string(iface_qname) + "::" + std::string(name);
      NodeId id = node_id(f, nk::METHOD, qname);
      push_node(ctx, f, id, entity_cells(e, iface, spec, f));
      ctx.nav.record(id, name, qname, nk::METHOD, iface_id);
      push_defines(ctx, iface_id, id);
      if (auto r = result_type(e.field(F().result), f.src, params)) ctx.nav.record_return_type(id, *r);
      Node ps = e.field(F().parameters);
      if (!generic && !ps.is_null()) {
        if (auto s = go_signature(ps, e.field(F().result), f.src)) ctx.nav.record_method_sig(id, *s);
      }
    } else if (k == "type_elem") {
      if (e.named_child_count() != 1) continue;
      Node t0 = e.named_child(0);
      Node t = t0;
      if (t.kind() == "generic_type") {
        t = t.field(F().type);
        if (t.is_null()) continue;
      }
      if (t.kind() == "qualified_type") {
        std::string_view p = text_of(t.field(F().package), f.src), n = text_of(t.field(F().name), f.src);
        if (p.empty() || n.empty()) continue;
        push_inherits(ctx, iface_id, embedded_iface_qualifier(p, n), t0);
      } else if (t.kind() == "type_identifier") {
        std::string_view n = text_of(t, f.src);
        if (n.empty() || n == "any") continue;
        push_inherits(ctx, iface_id, embedded_struct_qualifier(n), t0);
      }
    }
  }
}

// (field name, type name) pairs of one field declaration.
std::vector<std::pair<std::string, std::string>> field_decl_types(Node fd, std::string_view src, const Acc& ctx) {
  std::vector<std::pair<std::string, std::string>> out;
  Node t = fd.field(F().type);
  if (t.is_null()) return out;
  t = unwrap_pointer(t);
  if (t.kind() == "generic_type") {
    t = t.field(F().type);
    if (t.is_null()) return out;
  }
  std::string_view type_name;
  // A type of another package keeps its package name (pkg.T): the struct's
  // own package, even its own file, may declare a T of its own, and only the
  // import of the struct's file tells which package pkg is.
  std::string type_text;
  if (t.kind() == "qualified_type") {
    Node nm = t.field(F().name);
    if (nm.is_null()) return out;
    type_name = text_of(nm, src);
    if (type_name.empty()) return out;
    std::string pkg(text_of(t.field(F().package), src));
    if (ctx.external_packages.contains(pkg)) return out;
    type_text = pkg.empty() ? std::string(type_name) : pkg + "." + std::string(type_name);
  } else if (t.kind() == "type_identifier") {
    type_name = text_of(t, src);
    if (type_name.empty()) return out;
    type_text = std::string(type_name);
  } else {
    return out;
  }
  Kids names = field_children(fd, F().name);
  if (names.empty()) {
    out.emplace_back(std::string(type_name), type_text);
  } else {
    for (Node n : names) out.emplace_back(std::string(text_of(n, src)), type_text);
  }
  return out;
}

}  // namespace

std::vector<std::string> type_param_names(Node type_parameters, std::string_view src) {
  std::vector<std::string> out;
  for (Node d : named_kids(type_parameters)) {
    if (d.kind() != "type_parameter_declaration") continue;
    for (Node n : field_children(d, F().name)) out.emplace_back(text_of(n, src));
  }
  return out;
}

void declare_types(Node type_decl, const FileCtx& f, Acc& ctx, DeclaredTypes& declared) {
  for (Node c : named_kids(type_decl)) {
    std::string_view k = c.kind();
    if (k == "type_alias") {
      std::string_view name = text_of(c.field(F().name), f.src);
      if (name.empty() || !c.field(F().type_parameters).is_null()) continue;
      Node ty = c.field(F().type);
      if (ty.is_null() || ty.has_error()) continue;
      std::string shape;
      push_type_shape(ty, f.src, shape);
      if (!shape.empty() && shape != name)
        ctx.nav.record_fact(*ctx.module_id, NavFact::TypeAlias{std::string(name), std::move(shape)});
    } else if (k == "type_spec") {
      Node nm = c.field(F().name);
      if (nm.is_null()) continue;
      Node ty = c.field(F().type);
      if (ty.is_null()) continue;
      bool iface = ty.kind() == "interface_type";
      if (!iface && ty.kind() != "struct_type") continue;
      std::string_view name = text_of(nm, f.src);
      std::string qname = std::string(f.file_qname) + "::" + std::string(name);
      auto kind = iface ? nk::INTERFACE : nk::STRUCT;
      NodeId id = node_id(f, kind, qname);
      push_node(ctx, f, id, entity_cells(c, type_decl, f.root, f));
      ctx.nav.record(id, name, qname, kind, *ctx.module_id);
      push_defines(ctx, *ctx.module_id, id);
      if (iface) interface_steps(c, ty, id, qname, f, ctx);
      declared.insert_or_assign(std::string(name), id);
    }
  }
}

void record_struct_fields(Node type_decl, const FileCtx& f, Acc& ctx, const DeclaredTypes& declared) {
  for (Node spec : named_kids(type_decl)) {
    if (spec.kind() != "type_spec") continue;
    Node nm = spec.field(F().name), ty = spec.field(F().type);
    if (nm.is_null() || !is(ty, "struct_type")) continue;
    auto it = declared.find(text_of(nm, f.src));
    if (it == declared.end()) continue;
    NodeId sid = it->second;
    Node list = first_named_of_kind(ty, "field_declaration_list");
    if (list.is_null()) continue;
    std::vector<std::string> params = sorted_type_params(type_param_names(spec.field(F().type_parameters), f.src));
    for (Node fd : named_kids(list)) {
      if (fd.kind() != "field_declaration") continue;
      for (auto& [field, type] : field_decl_types(fd, f.src, ctx))
        ctx.nav.record_field_type(sid, field, type);
      if (!fd.field(F().name).is_null()) continue;
      Node t = fd.field(F().type);
      if (t.is_null()) continue;
      t = unwrap_pointer(t);
      if (t.kind() == "generic_type") {
        t = t.field(F().type);
        if (t.is_null()) continue;
      }
      if (t.kind() == "qualified_type") {
        std::string_view p = text_of(t.field(F().package), f.src), n = text_of(t.field(F().name), f.src);
        if (p.empty() || n.empty() || ctx.external_packages.contains(std::string(p))) continue;
        push_inherits(ctx, sid, embedded_iface_qualifier(p, n), fd);
      } else if (t.kind() == "type_identifier") {
        std::string_view n = text_of(t, f.src);
        if (n.empty() || n == "any") continue;
        if (is_type_param(params, n)) continue;
        push_inherits(ctx, sid, embedded_struct_qualifier(n), fd);
      }
    }
  }
}

std::map<FieldKey, RouterType> collect_router_fields(Node root, std::string_view src) {
  std::map<FieldKey, RouterType> out;
  for (Node td : named_kids(root)) {
    if (td.kind() != "type_declaration") continue;
    for (Node spec : named_kids(td)) {
      if (spec.kind() != "type_spec") continue;
      Node nm = spec.field(F().name), ty = spec.field(F().type);
      if (nm.is_null() || !is(ty, "struct_type")) continue;
      std::string sname(text_of(nm, src));
      Node list = first_named_of_kind(ty, "field_declaration_list");
      if (list.is_null()) continue;
      for (Node fd : named_kids(list)) {
        if (fd.kind() != "field_declaration") continue;
        Node t = fd.field(F().type);
        if (t.is_null()) continue;
        auto rt = router_type(t, src);
        if (!rt) continue;
        for (Node n : field_children(fd, F().name)) out[{sname, std::string(text_of(n, src))}] = *rt;
      }
    }
  }
  return out;
}

}  // namespace tarv_parser_go
