// Methods and constructors, annotation routes, text-registered routes and the
// annotation readers shared with entities and HTTP clients.
#include <algorithm>
#include <span>
#include <string>

#include "absl/container/flat_hash_set.h"
#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/jvm_route_scan.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/java/src/steps.h"
#include "parsers/code/java/src/syntax_util.h"

namespace tarv_parser_java {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;
namespace endpoint = tarv_code_domain::endpoint;
using tarv_core::Confidence;

// ---- Annotation readers ------------------------------------------------------

Syn ann_pair_value(Syn annotation, std::string_view key, std::string_view src) {
  Syn args = annotation.field("arguments");
  if (!args) return Syn();
  for (Syn p : named_children(args)) {
    if (p.kind() != "element_value_pair") continue;
    if (text(p.field("key"), src) == key) return p.field("value");
  }
  return Syn();
}

std::string_view java_string_inner(Syn node, std::string_view src) {
  std::string_view t = text(node, src);
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  return t;
}

std::optional<std::string_view> element_string(Syn node, std::string_view src) {
  if (!node) return std::nullopt;
  if (node.kind() == "string_literal") return java_string_inner(node, src);
  if (node.kind() == "element_value_array_initializer")
    for (Syn ch : named_children(node))
      if (ch.kind() == "string_literal") return java_string_inner(ch, src);
  return std::nullopt;
}

std::optional<std::string_view> ann_pair(Syn annotation, std::string_view src) {
  return element_string(ann_pair_value(annotation, "baseUri", src), src);
}

std::optional<std::string_view> ann_path(Syn annotation, std::initializer_list<std::string_view> keys,
                                         std::string_view src) {
  for (auto key : keys)
    if (auto s = element_string(ann_pair_value(annotation, key, src), src)) return s;
  Syn args = annotation.field("arguments");
  if (!args) return std::nullopt;
  for (Syn ch : named_children(args))
    if (ch.kind() == "string_literal" || ch.kind() == "element_value_array_initializer") return element_string(ch, src);
  return std::nullopt;
}

std::optional<std::string_view> annotation_string_arg(Syn args, std::string_view src) {
  std::optional<std::string_view> positional;
  // Only a path element names a path: the fallback scan passes over the
  // values of every other element (produces=, consumes=, params=, headers=,
  // name=), whose strings are media types, conditions or labels.
  std::vector<std::pair<uint32_t, uint32_t>> other;
  for (Syn ch : named_children(args)) {
    if (ch.kind() == "string_literal") {
      if (!positional) positional = java_string_inner(ch, src);
    } else if (ch.kind() == "element_value_pair") {
      std::string_view key = text(ch.field("key"), src);
      Syn value = ch.field("value");
      const bool path_key = key == "uri" || key == "path" || key == "uris" || key == "value";
      if (path_key && value && value.kind() == "string_literal") return java_string_inner(value, src);
      if (!path_key) other.emplace_back(ch.start_byte(), ch.end_byte());
    }
  }
  if (positional) return positional;
  std::string_view t = text(args, src);
  uint32_t base = args.start_byte();
  size_t paren = t.find('(');
  if (paren == std::string_view::npos) return std::nullopt;
  size_t from = paren + 1;
  for (;;) {
    size_t open = t.find('"', from);
    if (open == std::string_view::npos) return std::nullopt;
    bool skipped = false;
    for (auto [b, e] : other)
      if (base + open >= b && base + open < e) {
        from = e - base;
        skipped = true;
        break;
      }
    if (skipped) continue;
    size_t close = t.find('"', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return t.substr(open + 1, close - open - 1);
  }
}

// ---- Methods -----------------------------------------------------------------

namespace {

void collect_locals(Syn method, Syn body, std::string_view src, absl::flat_hash_set<std::string>& locals) {
  // The parameters are walked too: a parameter named like a constant
  // shadows it just as a local variable does.
  std::vector<std::pair<Syn, Syn>> stack{{body, Syn()}};
  if (Syn params = method.field("parameters")) stack.emplace_back(params, Syn());
  while (!stack.empty()) {
    auto [n, parent] = stack.back();
    stack.pop_back();
    if (n.kind() == "identifier" && parent) {
      std::string_view pk = parent.kind();
      bool add = false;
      if (pk == "resource" || pk == "formal_parameter" || pk == "variable_declarator" ||
          pk == "instanceof_expression" || pk == "catch_formal_parameter" || pk == "enhanced_for_statement")
        add = is_field_child(parent, "name", n);
      else if (pk == "lambda_expression")
        add = is_field_child(parent, "parameters", n);
      else if (pk == "type_pattern" || pk == "inferred_parameters" || pk == "record_pattern_component")
        add = true;
      if (add) locals.insert(std::string(text(n, src)));
    }
    auto kids = named_children(n);
    for (auto k = kids.rbegin(); k != kids.rend(); ++k) stack.emplace_back(*k, n);
  }
}

}  // namespace

uint64_t visit_method(Syn method, const FileCtx& f, std::string_view owner_qname, NodeId owner_id,
                      std::string_view route_prefix, const std::optional<ClientIface>& client_iface,
                      const std::optional<std::string>& enum_qname, Acc& acc) {
  Syn name_node = method.field("name");
  if (!name_node) return 0;
  std::string_view name = text(name_node, f.src);
  std::string qname = join_qname(owner_qname, name);
  NodeId id = NodeId::from_parts("code", f.repo, nk::METHOD, qname);
  if (enum_qname) ++acc.n.enum_methods;
  acc.nodes.push_back(tarv_core::Node{id, f.repo, Confidence::Strong, entity_cells(method, f, acc)});
  acc.edges.push_back(tarv_core::Edge{owner_id, id, ec::DEFINES, Confidence::Strong, {}});
  acc.nav.record(id, name, qname, nk::METHOD, owner_id);

  if (Syn body = method.field("body")) {
    if (Syn params = method.field("parameters")) declare_parameters(params, f.src, id, acc);
    if (enum_qname) {
      EnumRefScope scope;
      scope.enum_qname = *enum_qname;
      if (auto it = acc.enum_constants.find(*enum_qname); it != acc.enum_constants.end())
        scope.constant_ids = &it->second;
      collect_locals(method, body, f.src, scope.locals);
      collect_calls_in(body, f, id, &scope, acc);
    } else {
      collect_calls_in(body, f, id, nullptr, acc);
    }
  }

  if (!client_iface) return check_route_annotations(method, f, id, route_prefix, acc);
  Acc scratch;
  acc.n.routes_suppressed += check_route_annotations(method, f, id, route_prefix, scratch);
  push_client_candidates(method, id, *client_iface, f, acc);
  return 0;
}

namespace {

// A method's routes. A `@RequestMapping` that lists its verbs gives one route per verb; without a list it
// serves any verb.
std::vector<endpoint::JvmRoute> method_routes(Syn node, std::string_view src, std::string_view route_prefix) {
  std::vector<JvmAnnotation> anns;
  std::vector<JvmAnnotation> listed;
  std::vector<std::vector<std::string_view>> listed_by;
  for (const auto& [name, ann] : own_annotation_nodes(node, src)) {
    Syn args = ann.field("arguments");
    JvmAnnotation a{name, args ? annotation_string_arg(args, src) : std::nullopt};
    if (name == "RequestMapping")
      if (Syn method = ann_pair_value(ann, "method", src))
        if (auto verbs = endpoint::listed_jaxrs_verbs(text(method, src)); !verbs.empty()) {
          listed.push_back(a);
          listed_by.push_back(std::move(verbs));
          continue;
        }
    anns.push_back(a);
  }
  auto routes = endpoint::jvm_annotation_routes(anns, route_prefix);
  for (size_t i = 0; i < listed.size(); ++i)
    for (const endpoint::JvmRoute& r : endpoint::jvm_annotation_routes(std::span(&listed[i], 1), route_prefix))
      for (std::string_view verb : listed_by[i]) routes.push_back({verb, r.path});
  return routes;
}

}  // namespace

uint64_t check_route_annotations(Syn node, const FileCtx& f, NodeId handler, std::string_view route_prefix,
                                 Acc& acc) {
  if (route_prefix.size() > kMaxRoutePrefix) return 0;
  auto routes = method_routes(node, f.src, route_prefix);
  for (const auto& r : routes) {
    std::string qname = endpoint::route_qname(r.verb, r.path);
    NodeId id = NodeId::from_parts("code", f.repo, nk::ROUTE, qname);
    acc.nodes.push_back(tarv_core::Node{
        id, f.repo, Confidence::Strong, {{ct::ROUTE_METHOD, tarv_core::CellPayload::text(r.verb)}}});
    acc.edges.push_back(tarv_core::Edge{id, handler, ec::HANDLED_BY, Confidence::Strong, {}});
    acc.nav.record(id, qname, qname, nk::ROUTE, std::nullopt);
  }
  return routes.size();
}

void emit_ktor_route(std::string_view verb, std::string_view path, const FileCtx& f, Acc& acc) {
  std::string qname = std::string(verb) + " " + std::string(path);
  NodeId id = NodeId::from_parts("code", f.repo, nk::ROUTE, qname);
  acc.nodes.push_back(tarv_core::Node{
      id, f.repo, Confidence::Medium, {{ct::ROUTE_METHOD, tarv_core::CellPayload::text(verb)}}});
  acc.nav.record(id, qname, qname, nk::ROUTE, std::nullopt);
}

void scan_text_routes(const FileCtx& f, Acc& acc) {
  using tarv_code_domain::jvm_route_scan::Table;
  for (Table t : {Table::VerbBlock, Table::UpperMethod, Table::LowerMethod}) {
    absl::flat_hash_set<std::string> seen;
    for (const auto& h : tarv_code_domain::jvm_route_scan::hits(f.src, t)) {
      std::string key = std::string(h.verb) + " " + std::string(h.literal);
      if (seen.insert(key).second) emit_ktor_route(h.verb, h.literal, f, acc);
    }
  }
}

}  // namespace tarv_parser_java
