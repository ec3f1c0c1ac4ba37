// The walk over type declarations and their members, and the annotation and
// modifier readers every step shares.
#include <memory>
#include <string>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "doc/src/comments.h"
#include "doc/src/entity_cells.h"
#include "doc/src/position.h"
#include "parsers/code/java/src/steps.h"
#include "parsers/code/java/src/syntax_util.h"

namespace tarv_parser_java {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;
using tarv_core::Confidence;

std::string join_qname(std::string_view scope, std::string_view name) {
  if (scope.empty()) return std::string(name);
  std::string out;
  out.reserve(scope.size() + 2 + name.size());
  out.append(scope).append("::").append(name);
  return out;
}

std::optional<std::string> leading_doc(Syn node, const FileCtx& f, const Acc& acc) {
  if (auto place = acc.doc_places.find(node.raw().id); place != acc.doc_places.end() && f.docs)
    return f.docs->leading_doc(node, place->second.first, place->second.second);
  return tarv_doc::leading_doc(node, f.src);
}

std::vector<tarv_core::Cell> entity_cells(Syn node, const FileCtx& f, const Acc& acc) {
  std::vector<tarv_core::Cell> cells;
  cells.reserve(3);
  cells.push_back({ct::CODE, tarv_doc::code_text(f.src, text(node, f.src))});
  cells.push_back({ct::POSITION, tarv_core::CellPayload::json(tarv_doc::position_json(node, f.path))});
  if (auto doc = leading_doc(node, f, acc)) cells.push_back({ct::DOC, tarv_core::CellPayload::text(*doc)});
  return cells;
}

std::optional<std::string> modifiers_text(Syn node, std::string_view src) {
  for (Syn ch : tarv_ts::all_children(node)) {
    if (ch.kind() != "modifiers") continue;
    // The annotation tests read this text: a commented-out annotation is
    // none, and a qualified one (@org.acme.Service) is written by its simple
    // name, as it is read everywhere else.
    std::string out;
    out.reserve(ch.end_byte() - ch.start_byte());
    for (Syn m : tarv_ts::all_children(ch)) {
      if (is_comment(m)) continue;
      if (!out.empty()) out.push_back(' ');
      Syn name = m.kind() == "marker_annotation" || m.kind() == "annotation" ? m.field("name") : Syn();
      if (!name) {
        out.append(text(m, src));
        continue;
      }
      out.push_back('@');
      out.append(trim(last_piece(text(name, src), ".")));
      if (Syn args = m.field("arguments")) out.append(text(args, src));
    }
    return out;
  }
  return std::nullopt;
}

bool has_modifier(Syn node, std::string_view word) {
  for (Syn m : tarv_ts::all_children(node))
    if (m.kind() == "modifiers" && tarv_ts::has_token(m, word)) return true;
  return false;
}

bool has_annotation(std::string_view text, std::string_view needle) {
  if (needle.empty()) return false;
  size_t from = 0;
  while (from <= text.size()) {
    size_t p = text.find(needle, from);
    if (p == std::string_view::npos) return false;
    size_t end = p + needle.size();
    if (end >= text.size() || !is_ascii_word(text[end])) return true;
    from = end;
  }
  return false;
}

std::vector<OwnAnnotation> own_annotation_nodes(Syn node, std::string_view src) {
  std::vector<OwnAnnotation> out;
  auto take = [&](Syn a) {
    std::string_view k = a.kind();
    if (k != "marker_annotation" && k != "annotation") return;
    Syn name = a.field("name");
    if (!name) return;
    out.emplace_back(trim(last_piece(text(name, src), ".")), a);
  };
  for (Syn ch : named_children(node)) {
    if (ch.kind() == "modifiers") {
      for (Syn a : named_children(ch)) take(a);
    } else {
      take(ch);
    }
  }
  return out;
}

std::vector<JvmAnnotation> own_annotations(Syn node, std::string_view src) {
  std::vector<JvmAnnotation> out;
  for (const auto& [name, ann] : own_annotation_nodes(node, src)) {
    Syn args = ann.field("arguments");
    out.push_back({name, args ? annotation_string_arg(args, src) : std::nullopt});
  }
  return out;
}

std::optional<std::string_view> recorded_type_name(Syn type, std::string_view src) {
  if (!type || (type.kind() != "type_identifier" && type.kind() != "scoped_type_identifier")) return std::nullopt;
  auto name = injectable_type_name(type, src);
  // A type named with its package path (`com.acme.Repo`) keeps the path:
  // its last name alone could mean a namesake of another package.
  if (name && type.kind() == "scoped_type_identifier") {
    std::string_view path = text(type, src);
    if (!path.empty() && path.front() >= 'a' && path.front() <= 'z' &&
        path.find_first_of(" \t\r\n/") == std::string_view::npos)
      return path;
  }
  return name;
}

std::vector<Syn> body_methods(Syn body) {
  std::vector<Syn> out;
  for (Syn ch : named_children(body))
    if (ch.kind() == "method_declaration") out.push_back(ch);
  return out;
}

namespace {

bool is_type_decl_kind(std::string_view k) {
  return k == "class_declaration" || k == "record_declaration" || k == "interface_declaration" ||
         k == "enum_declaration";
}

// One entry of a type body's work list: a member, or (in an enum) a constant.
struct Item {
  Syn node;
  bool constant = false;
};

// A type whose members are being visited. The walk keeps these on its own
// stack; a nested type suspends its owner until its members are done.
struct TypeFrame {
  Syn node;
  NodeId id;
  bool has_body = false;
  bool client = false;
  MemberCtx ctx;
  std::vector<Item> items;
  size_t next = 0;
  uint64_t routes = 0;
};

// A record's components are its fields: calls on them are typed as calls on
// a field declared with the component's type are.
void record_component_types(Syn record, NodeId id, const FileCtx& f, Acc& acc) {
  Syn params = record.field("parameters");
  if (!params) return;
  for (Syn p : named_children(params)) {
    if (p.kind() != "formal_parameter") continue;
    Syn name = p.field("name");
    if (name) acc.field_names[id].insert(std::string(text(name, f.src)));
    auto t = recorded_type_name(p.field("type"), f.src);
    if (name && t) acc.nav.record_field_type(id, text(name, f.src), *t);
  }
}

// Steps of a type declaration up to its members. Null when the node declares
// no type; a frame without a body has no items and no closing steps.
std::unique_ptr<TypeFrame> begin_type(Syn node, const FileCtx& f, std::string_view prefix,
                                                     NodeId parent, Acc& acc) {
  Syn name_node = node.field("name");
  if (!name_node) return nullptr;
  std::string_view kind = node.kind();
  tarv_core::NodeKindId nkind;
  if (kind == "class_declaration" || kind == "record_declaration") nkind = nk::CLASS;
  else if (kind == "interface_declaration") nkind = nk::INTERFACE;
  else if (kind == "enum_declaration") nkind = nk::ENUM;
  else return nullptr;
  std::string_view name = text(name_node, f.src);
  std::string qname = join_qname(prefix, name);
  NodeId id = NodeId::from_parts("code", f.repo, nkind, qname);
  acc.nodes.push_back(tarv_core::Node{id, f.repo, Confidence::Strong, entity_cells(node, f, acc)});
  acc.edges.push_back(tarv_core::Edge{parent, id, ec::DEFINES, Confidence::Strong, {}});
  acc.nav.record(id, name, qname, nkind, parent);

  emit_supertypes(node, nkind == nk::INTERFACE, id, f, acc);
  data_entity_and_repository(node, name, id, f, acc);
  bool bean = is_bean_type(node, f.src);
  Lombok lombok = lombok_mode(node, f.src, bean);
  if (kind == "record_declaration" && (lombok != Lombok::None || bean)) {
    if (Syn params = node.field("parameters"))
      emit_params_as_injects(params, f, id, tarv_code_domain::di_stats::DiShape::JavaCtor, acc);
  }
  if (kind == "record_declaration") record_component_types(node, id, f, acc);

  auto frame = std::make_unique<TypeFrame>();
  frame->node = node;
  frame->id = id;
  Syn body = node.field("body");
  frame->has_body = static_cast<bool>(body);
  if (!body) return frame;

  std::vector<JvmAnnotation> anns = own_annotations(node, f.src);
  std::string route_prefix = tarv_code_domain::endpoint::jvm_route_prefix(anns);
  std::optional<ClientIface> iface;
  if (nkind == nk::INTERFACE) {
    iface = client_iface_of(own_annotation_nodes(node, f.src), body_methods(body), f.src,
                            acc.flags.imports_retrofit, acc.flags.imports_feign);
    if (iface) ++acc.n.declarative_ifaces;
    // A Micronaut client's mappings name the routes of the service it calls.
    else if (is_micronaut_client(own_annotation_nodes(node, f.src), f.src, acc.flags.imports_micronaut_client))
      iface = ClientIface{"", std::nullopt, ClientFlavour::Micronaut};
  }
  frame->client = iface.has_value();
  frame->ctx = MemberCtx{qname,  std::move(route_prefix), id, f.module_id, std::move(iface),
                         nkind == nk::ENUM ? std::optional<std::string>(qname) : std::nullopt,
                         bean,   lombok};
  if (nkind == nk::ENUM) {
    ++acc.n.enums;
    acc.enum_names[std::string(name)].push_back(qname);
    register_enum_constants(body, frame->ctx, f.src, f.repo, acc);
    for (Syn ch : named_children(body)) {
      if (ch.kind() == "enum_body_declarations") {
        for (Syn m : named_children(ch)) {
          acc.doc_places.insert_or_assign(m.raw().id, std::pair<Syn, Syn>(ch, body));
          frame->items.push_back({m, false});
        }
      } else if (ch.kind() == "enum_constant" && ch.field("name")) {
        acc.doc_places.insert_or_assign(ch.raw().id, std::pair<Syn, Syn>(body, node));
        frame->items.push_back({ch, true});
      }
    }
  } else {
    for (Syn ch : named_children(body)) {
      acc.doc_places.insert_or_assign(ch.raw().id, std::pair<Syn, Syn>(body, node));
      frame->items.push_back({ch, false});
    }
  }
  return frame;
}

// Steps after the members: routes declared on the type itself and the
// composed-routes line.
void end_type(const TypeFrame& t, const FileCtx& f, Acc& acc) {
  if (t.client) {
    Acc scratch;
    acc.n.routes_suppressed += check_route_annotations(t.node, f, t.id, "", scratch);
  } else {
    check_route_annotations(t.node, f, t.id, "", acc);
  }
  if (t.routes > 0 && !t.ctx.route_prefix.empty())
    tarv_core::diag::linef("[java-routes] composed {} action routes under '{}' in {}", t.routes, t.ctx.route_prefix,
                           f.path);
}

}  // namespace

bool visit_type_decl(Syn node, const FileCtx& f, std::string_view prefix, NodeId parent, Acc& acc) {
  auto first = begin_type(node, f, prefix, parent, acc);
  if (!first) return false;
  if (!first->has_body) return true;
  std::vector<std::unique_ptr<TypeFrame>> stack;
  stack.push_back(std::move(first));
  while (!stack.empty()) {
    TypeFrame& top = *stack.back();
    if (top.next == top.items.size()) {
      end_type(top, f, acc);
      stack.pop_back();
      continue;
    }
    const Item item = top.items[top.next++];
    if (item.constant) {
      visit_enum_constant(item.node, f, top.ctx, acc);
    } else if (is_type_decl_kind(item.node.kind())) {
      if (!f.admits_depth(stack.size() + 1)) continue;
      auto child = begin_type(item.node, f, top.ctx.owner_qname, top.ctx.owner_id, acc);
      if (child && child->has_body) stack.push_back(std::move(child));
    } else {
      top.routes += visit_type_member(item.node, f, top.ctx, acc);
    }
  }
  return true;
}

namespace {

bool is_plain_literal_kind(std::string_view k) {
  static constexpr std::string_view kinds[] = {"true",
                                               "false",
                                               "null_literal",
                                               "string_literal",
                                               "character_literal",
                                               "hex_integer_literal",
                                               "octal_integer_literal",
                                               "binary_integer_literal",
                                               "decimal_integer_literal",
                                               "hex_floating_point_literal",
                                               "decimal_floating_point_literal"};
  for (auto x : kinds)
    if (k == x) return true;
  return false;
}

void static_final_field(Syn field, const FileCtx& f, const MemberCtx& ctx, Acc& acc) {
  std::string_view t = text(field, f.src);
  if (t.find("static") == std::string_view::npos || t.find("final") == std::string_view::npos) return;
  bool has_doc = leading_doc(field, f, acc).has_value();
  for (Syn d : declarators(field)) {
    Syn name = d.field("name");
    if (!name) continue;
    Syn value = d.field("value");
    if (!has_doc && value && is_plain_literal_kind(value.kind())) continue;
    std::string_view n = text(name, f.src);
    std::string qname = join_qname(ctx.owner_qname, n);
    NodeId id = NodeId::from_parts("code", f.repo, nk::STATE_VAR, qname);
    acc.nodes.push_back(tarv_core::Node{id, f.repo, Confidence::Strong, entity_cells(field, f, acc)});
    acc.edges.push_back(tarv_core::Edge{ctx.owner_id, id, ec::DEFINES, Confidence::Strong, {}});
    acc.nav.record(id, n, qname, nk::STATE_VAR, ctx.owner_id);
  }
}

void field_types(Syn field, const FileCtx& f, const MemberCtx& ctx, Acc& acc) {
  for (Syn d : declarators(field))
    if (Syn name = d.field("name")) acc.field_names[ctx.owner_id].insert(std::string(text(name, f.src)));
  auto t = recorded_type_name(field.field("type"), f.src);
  if (!t) return;
  for (Syn d : declarators(field))
    if (Syn name = d.field("name")) acc.nav.record_field_type(ctx.owner_id, text(name, f.src), *t);
}

}  // namespace

uint64_t visit_type_member(Syn node, const FileCtx& f, const MemberCtx& ctx, Acc& acc) {
  std::string_view k = node.kind();
  if (k == "method_declaration")
    return visit_method(node, f, ctx.owner_qname, ctx.owner_id, ctx.route_prefix, ctx.client_iface, ctx.enum_qname,
                        acc);
  if (k == "constructor_declaration") {
    uint64_t routes =
        visit_method(node, f, ctx.owner_qname, ctx.owner_id, ctx.route_prefix, ctx.client_iface, ctx.enum_qname, acc);
    constructor_injection(node, f, ctx, acc);
    return routes;
  }
  if (k == "field_declaration") {
    static_final_field(node, f, ctx, acc);
    field_injection(node, f, ctx, acc);
    lombok_field_injection(node, f, ctx, acc);
    field_types(node, f, ctx, acc);
  }
  return 0;
}

}  // namespace tarv_parser_java
