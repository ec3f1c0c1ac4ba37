// The declaration walk: namespaces, classes, interfaces, enums, functions
// and methods, the `use` declarations met on the way, and the constructor
// injection references of service-like classes.
#include <algorithm>
#include <array>

#include "code-domain/src/di_stats.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "doc/src/entity_cells.h"
#include "parsers/code/php/src/steps.h"

namespace tarv_parser_php {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace uc = tarv_core::unicode;
namespace ascii = tarv_core::ascii;

constexpr std::array<std::string_view, 12> kServiceSuffixes{
    "Controller", "Service", "Repository", "Handler", "Manager",    "Provider",
    "Factory",    "Command", "Listener",   "Middleware", "Subscriber", "Job"};

constexpr std::array<std::string_view, 6> kServiceAttributes{"AsController",     "AsCommand",     "AsEventListener",
                                                             "AsMessageHandler", "Autoconfigure", "AsService"};

constexpr std::array<std::string_view, 17> kBuiltinTypes{
    "string", "int",    "float", "bool",   "array",  "mixed", "void",  "callable", "iterable",
    "object", "self",   "static", "parent", "null",  "never", "false", "true"};

std::string join_qname(std::string_view scope, std::string_view name) {
  if (scope.empty()) return std::string(name);
  std::string q;
  q.reserve(scope.size() + 2 + name.size());
  q.append(scope).append("::").append(name);
  return q;
}

std::string backslashes_to_colons(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\')
      out += "::";
    else
      out += c;
  }
  return out;
}

NodeId emit_decl(Node decl, Node parent_node, Node grandparent, NodeKindId kind, std::string_view name,
                 std::string_view qname, NodeId parent, tarv_core::EdgeCategoryId cat, FileCtx& f) {
  NodeId id = f.id(kind, qname);
  f.st.nodes.push_back(
      tarv_core::Node{id, f.repo, tarv_core::Confidence::Strong, entity_cells(decl, parent_node, grandparent, f)});
  f.st.edges.push_back(tarv_core::Edge{parent, id, cat, tarv_core::Confidence::Strong, {}});
  f.st.nav.record(id, name, qname, kind, parent);
  return id;
}

bool service_like(std::string_view name, const std::vector<std::pair<std::string_view, Node>>& attrs) {
  for (std::string_view s : kServiceSuffixes)
    if (name.ends_with(s)) return true;
  for (const auto& [short_name, node] : attrs)
    for (std::string_view w : kServiceAttributes)
      if (short_name.starts_with(w)) return true;
  return false;
}

void constructor_injection(Node ctor, NodeId class_id, NodeId module, FileCtx& f) {
  const Fields& fl = fields();
  Node params = ctor.field(fl.parameters);
  if (params.is_null()) return;
  std::vector<std::string> used;
  for (Node p : named_children(params)) {
    if (p.kind() != "property_promotion_parameter" && p.kind() != "simple_parameter") continue;
    Node type = p.field(fl.type);
    if (type.is_null()) continue;
    auto name = class_type_name(text(type, f.src));
    if (!name || std::find(used.begin(), used.end(), *name) != used.end()) continue;
    used.push_back(*name);
    f.st.unresolved.push_back(tarv_code_domain::UnresolvedRef{
        class_id, module, CallQualifier::Bare{*name}, ec::INJECTS, line32(type.start_row())});
    tarv_code_domain::di_stats::add(tarv_code_domain::di_stats::DiShape::PhpCtor);
  }
}

// A function or method: local receiver types, then its calls and client
// endpoints.
void walk_body(Node decl, NodeId id, FileCtx& f) {
  BodyNodes nodes = body_nodes(decl);
  LocalTypes locals = local_receiver_types(nodes, f);
  if (nodes.body.is_null()) return;
  collect_calls_in(nodes, id, locals, f);
  collect_client_endpoints_in(nodes, id, locals, f);
}

}  // namespace

std::vector<tarv_core::Cell> entity_cells(Node decl, Node parent, Node grandparent, FileCtx& f) {
  return tarv_doc::entity_cells(decl, decl, f.src, f.path, f.docs->leading_doc(decl, parent, grandparent));
}

std::vector<std::pair<std::string_view, Node>> own_attributes(Node decl, std::string_view src) {
  std::vector<std::pair<std::string_view, Node>> out;
  Node list = decl.field(fields().attributes);
  if (list.is_null()) return out;
  for (Node group : named_children(list)) {
    if (group.kind() != "attribute_group") continue;
    for (Node attr : named_children(group)) {
      if (attr.kind() != "attribute") continue;
      for (Node c : named_children(attr)) {
        std::string_view k = c.kind();
        if (k != "qualified_name" && k != "relative_name" && k != "name") continue;
        std::string_view t = text(c, src);
        size_t bs = t.rfind('\\');
        if (bs != std::string_view::npos) t = t.substr(bs + 1);
        out.emplace_back(uc::trim(t), attr);
        break;
      }
    }
  }
  return out;
}

std::optional<std::string> class_type_name(std::string_view t) {
  t = uc::trim(t);
  while (!t.empty() && t.front() == '?') t.remove_prefix(1);
  while (!t.empty() && t.front() == '\\') t.remove_prefix(1);
  size_t bs = t.rfind('\\');
  if (bs != std::string_view::npos) t = t.substr(bs + 1);
  if (t.empty() || (t.front() >= '0' && t.front() <= '9')) return std::nullopt;
  for (size_t i = 0; i < t.size();) {
    uc::Decoded d = uc::decode(t, i);
    if (!d.ok) return std::nullopt;
    if (d.cp != '_') {
      std::string_view cat = uc::general_category(d.cp);
      if (cat.empty() || (cat[0] != 'L' && cat[0] != 'N')) return std::nullopt;
    }
    i += d.len;
  }
  for (std::string_view w : kBuiltinTypes)
    if (ascii::iequals(t, w)) return std::nullopt;
  return std::string(t);
}

bool visit_class(Node decl, Node parent_node, Node grandparent, std::string_view type_scope, NodeId parent,
                 FileCtx& f) {
  const Fields& fl = fields();
  Node name_node = decl.field(fl.name);
  if (name_node.is_null()) return false;
  std::string_view name = text(name_node, f.src);
  std::string qname = join_qname(type_scope, name);
  NodeId id = emit_decl(decl, parent_node, grandparent, nk::CLASS, name, qname, parent, ec::DEFINES, f);
  if (f.st.model_classes.contains(decl.start_byte())) emit_model_entity(decl, id, f);

  auto attrs = own_attributes(decl, f.src);
  std::string prefix;
  for (const auto& [short_name, attr] : attrs) {
    if (short_name != "Route") continue;
    if (auto s = route_attr_path(attr, f.src)) {
      prefix = std::string(*s);
      break;
    }
  }
  bool service = service_like(name, attrs);

  size_t attr_routes = 0;
  if (Node body = decl.field(fl.body); !body.is_null()) {
    for (Node m : named_children(body)) {
      if (m.kind() != "method_declaration") continue;
      Node mname_node = m.field(fl.name);
      if (mname_node.is_null()) continue;
      std::string_view mname = text(mname_node, f.src);
      std::string mq = qname + "::" + std::string(mname);
      NodeId mid = emit_decl(m, body, decl, nk::METHOD, mname, mq, id, ec::DEFINES, f);
      walk_body(m, mid, f);
      attr_routes += check_route_attrs(m, mid, prefix, f);
      if (service && ascii::iequals(mname, "__construct")) constructor_injection(m, id, parent, f);
    }
  }
  check_route_attrs(decl, id, "", f);
  if (attr_routes != 0 && !prefix.empty())
    tarv_core::diag::linef("[php-routes] composed {} attribute routes under '{}' in {}", attr_routes, prefix, f.path);
  return true;
}

void visit_children(Node node, Node grandparent, std::string_view fn_scope, std::string_view type_scope,
                    NodeId parent, size_t depth, FileCtx& f) {
  const Fields& fl = fields();
  bool top_level = fn_scope != type_scope;
  for (Node c : named_children(node)) {
    std::string_view k = c.kind();
    if (k == "enum_declaration" || k == "interface_declaration") {
      Node name_node = c.field(fl.name);
      if (name_node.is_null()) continue;
      std::string_view name = text(name_node, f.src);
      emit_decl(c, node, grandparent, k == "enum_declaration" ? nk::ENUM : nk::INTERFACE, name,
                join_qname(type_scope, name), parent, ec::DEFINES, f);
      if (top_level) ++f.st.types_scoped;
    } else if (k == "class_declaration") {
      if (visit_class(c, node, grandparent, type_scope, parent, f) && top_level) ++f.st.types_scoped;
    } else if (k == "function_definition") {
      Node name_node = c.field(fl.name);
      if (name_node.is_null()) continue;
      std::string_view name = text(name_node, f.src);
      std::string qname = std::string(fn_scope) + "::" + std::string(name);
      NodeId id = emit_decl(c, node, grandparent, nk::FUNCTION, name, qname, parent, ec::DEFINES, f);
      walk_body(c, id, f);
    } else if (k == "namespace_definition") {
      // A namespace inside another one is a syntax error, yet a tree can
      // nest them without end: past the bound they are not walked.
      Node name_node = c.field(fl.name);
      if (name_node.is_null() || !f.admits_depth(depth)) continue;
      std::string qname = backslashes_to_colons(text(name_node, f.src));
      size_t sep = qname.rfind("::");
      std::string_view short_name =
          sep == std::string::npos ? std::string_view(qname) : std::string_view(qname).substr(sep + 2);
      NodeId id = emit_decl(c, node, grandparent, nk::PACKAGE, short_name, qname, parent, ec::CONTAINS, f);
      if (Node body = c.field(fl.body); !body.is_null()) visit_children(body, c, qname, qname, id, depth + 1, f);
    } else if (k == "namespace_use_declaration") {
      if (node.kind() != "program") ++f.st.braced_uses;
      auto clauses = use_clauses(c, f.src);
      uint64_t counted = 0;
      for (const UseClause& u : clauses) counted += u.kind != UseKind::Const;
      auto imports = use_imports(clauses, f.file_qname, f.st.own_types, line32(c.start_row()));
      f.st.shadowed_uses += counted - imports.size();
      for (auto& i : imports) f.st.imports.push_back(std::move(i));
    }
  }
}

}  // namespace tarv_parser_php
