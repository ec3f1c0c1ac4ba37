// Spring-style annotations: stereotypes, annotation routes, injection, data
// entities and repository interfaces; and the annotation readers shared with
// HTTP client interfaces.
#include <algorithm>
#include <span>
#include <string>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/di_stats.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/jvm.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/kotlin/src/steps.h"
#include "parsers/code/kotlin/src/syntax_util.h"

namespace tarv_parser_kotlin::spring {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;
namespace jvm = tarv_code_domain::jvm;
namespace endpoint = tarv_code_domain::endpoint;
using tarv_code_domain::di_stats::DiShape;
using tarv_core::Confidence;

// ---- Annotation readers ----------------------------------------------------------

std::string_view simple_type_name(Syn user_type, std::string_view source) {
  return calls::simple_type_name(user_type, source);
}

namespace {

// The parts of one annotation node: its name and, when it carries them, its
// arguments.
void append_parts(Syn a, std::vector<AnnotationPart>& out, std::string_view source) {
  for (Syn ch : named_children(a)) {
    if (ch.kind() == "constructor_invocation") {
      if (Syn ut = named_child_of_kind(ch, {"user_type"}))
        out.push_back({named_child_of_kind(ch, {"value_arguments"}), simple_type_name(ut, source), a});
    } else if (ch.kind() == "user_type") {
      out.push_back({Syn(), simple_type_name(ch, source), a});
    }
  }
}

bool only_space_between(Syn before, Syn after, std::string_view source) {
  if (before.end_byte() > after.start_byte()) return false;
  for (char c : source.substr(before.end_byte(), after.start_byte() - before.end_byte()))
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  return true;
}

// Class annotations on their own lines before a class that another
// annotated declaration follows: the grammar may read them as an annotated
// expression standing before the class rather than as the class's
// modifiers, with no error node. The expression nests one annotation per
// level; the last annotation's arguments, when it has any, may come as a
// parenthesized expression right after its name. Anything else inside means
// the expression is not a bare list of annotations, and none are taken.
std::vector<AnnotationPart> detached_annotation_parts(Syn decl, std::string_view source) {
  Syn expr = decl.prev_named_sibling();
  if (!expr || expr.kind() != "annotated_expression" || !only_space_between(expr, decl, source)) return {};
  std::vector<AnnotationPart> out;
  while (expr) {
    Syn a = expr.named_child_count() > 0 ? expr.named_child(0) : Syn();
    if (!a || a.kind() != "annotation") return {};
    append_parts(a, out, source);
    Syn rest = a.next_named_sibling();
    expr = Syn();
    if (!rest) break;
    if (rest.kind() == "annotated_expression") {
      expr = rest;
    } else if (rest.kind() == "parenthesized_expression" && rest.start_byte() == a.end_byte() && !out.empty() &&
               !out.back().args && rest.next_named_sibling().is_null()) {
      out.back().args = rest;
    } else {
      return {};
    }
  }
  return out;
}

}  // namespace

std::vector<AnnotationPart> own_annotation_parts(Syn node, std::string_view source) {
  std::vector<AnnotationPart> out;
  if (node.kind() == "class_declaration" || node.kind() == "object_declaration")
    out = detached_annotation_parts(node, source);
  Syn mods = named_child_of_kind(node, {"modifiers"});
  for (Syn a : named_children(mods))
    if (a.kind() == "annotation") append_parts(a, out, source);
  return out;
}

std::vector<OwnAnnotation> own_annotations(Syn node, std::string_view source) {
  std::vector<OwnAnnotation> out;
  for (const auto& p : own_annotation_parts(node, source))
    out.push_back({p.name, p.args ? annotation_path_arg(p.args, source) : std::nullopt});
  return out;
}

std::string_view literal_content(Syn node, std::string_view source) {
  std::string_view t = text_of(node, source);
  if (t.size() >= 6 && t.starts_with("\"\"\"") && t.ends_with("\"\"\"")) return t.substr(3, t.size() - 6);
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') return t.substr(1, t.size() - 2);
  return t;
}

std::optional<std::string_view> string_value(Syn node, std::string_view source) {
  std::string_view k = node.kind();
  if (k == "string_literal" || k == "multiline_string_literal") return literal_content(node, source);
  if (k == "collection_literal") {
    if (Syn s = named_child_of_kind(node, {"multiline_string_literal", "string_literal"})) return literal_content(s, source);
    return std::nullopt;
  }
  std::string_view t = text_of(node, source);
  size_t a = t.find('"');
  if (a == std::string_view::npos) return std::nullopt;
  size_t b = t.find('"', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  return t.substr(a + 1, b - a - 1);
}

namespace {

bool is_named_arg(Syn arg) { return has_token(arg, "="); }

Syn last_named(Syn n) {
  auto kids = named_children(n);
  return kids.empty() ? Syn() : kids.back();
}

}  // namespace

Syn annotation_path_value(Syn args, std::string_view source) {
  // Detached arguments: one positional value in parentheses.
  if (args.kind() == "parenthesized_expression") {
    if (args.named_child_count() != 1) return Syn();
    Syn v = args.named_child(0);
    return string_value(v, source) ? v : Syn();
  }
  Syn fallback;
  for (Syn a : named_children(args)) {
    if (a.kind() != "value_argument" || a.named_child_count() == 0) continue;
    if (is_named_arg(a)) {
      std::string_view key = text_of(a.named_child(0), source);
      if (key == "uri" || key == "path" || key == "uris" || key == "value")
        if (Syn v = last_named(a); string_value(v, source)) return v;
    } else if (!fallback) {
      if (Syn v = last_named(a); string_value(v, source)) fallback = v;
    }
  }
  return fallback;
}

std::optional<std::string_view> annotation_path_arg(Syn args, std::string_view source) {
  Syn v = annotation_path_value(args, source);
  return v ? string_value(v, source) : std::nullopt;
}

Syn named_arg_value(Syn args, std::string_view key, std::string_view source) {
  for (Syn a : named_children(args)) {
    if (a.kind() != "value_argument" || !is_named_arg(a) || a.named_child_count() < 2) continue;
    if (text_of(a.named_child(0), source) == key) return last_named(a);
  }
  return Syn();
}

std::optional<std::string_view> named_string_arg(Syn args, std::string_view key, std::string_view source) {
  Syn v = named_arg_value(args, key, source);
  return v ? string_value(v, source) : std::nullopt;
}

// ---- Routes ----------------------------------------------------------------------

void emit_route(std::string_view verb, std::string_view path, NodeId handler, const FileCtx& ctx, FileAcc& acc) {
  std::string qname = std::string(verb) + " " + std::string(path);
  NodeId id = NodeId::from_parts("code", ctx.repo, nk::ROUTE, qname);
  if (acc.route_keys.insert(qname).second) {
    acc.nodes.push_back(tarv_core::Node{
        id, ctx.repo, Confidence::Strong, {{ct::ROUTE_METHOD, tarv_core::CellPayload::text(verb)}}});
    acc.nav.record(id, qname, qname, nk::ROUTE, std::nullopt);
  }
  acc.edges.push_back(tarv_core::Edge{id, handler, ec::HANDLED_BY, Confidence::Strong, {}});
  ++acc.n.routes;
}

namespace {

// The routes a declaration's annotations declare. A `@RequestMapping` that
// lists its verbs serves each of them, not any verb.
std::vector<endpoint::JvmRoute> annotation_routes(Syn node, std::string_view prefix, std::string_view source) {
  std::vector<OwnAnnotation> anns;
  std::vector<std::pair<OwnAnnotation, std::vector<std::string_view>>> listed;
  for (const auto& p : own_annotation_parts(node, source)) {
    OwnAnnotation a{p.name, p.args ? annotation_path_arg(p.args, source) : std::nullopt};
    if (p.name == "RequestMapping" && p.args)
      if (Syn method = named_arg_value(p.args, "method", source))
        if (auto verbs = endpoint::listed_jaxrs_verbs(text_of(method, source)); !verbs.empty()) {
          listed.emplace_back(a, std::move(verbs));
          continue;
        }
    anns.push_back(a);
  }
  auto routes = endpoint::jvm_annotation_routes(anns, prefix);
  for (const auto& [a, verbs] : listed)
    for (const endpoint::JvmRoute& r : endpoint::jvm_annotation_routes(std::span(&a, 1), prefix))
      for (std::string_view verb : verbs) routes.push_back({verb, r.path});
  return routes;
}

}  // namespace

void on_method(Syn fn, NodeId fn_id, std::string_view prefix, const FileCtx& ctx, FileAcc& acc) {
  // Every route of a member carries the whole class prefix: one as long as
  // the file would make the members' paths the square of it.
  if (prefix.size() > kMaxRoutePrefix) return;
  auto routes = annotation_routes(fn, prefix, ctx.src);
  if (!prefix.empty()) acc.n.composed += routes.size();
  for (const auto& r : routes) emit_route(r.verb, r.path, fn_id, ctx, acc);
}

// ---- Injection -------------------------------------------------------------------

bool requests_injection(Syn node, std::string_view source) {
  for (const auto& p : own_annotation_parts(node, source))
    if (p.name == "Inject" || p.name == "Resource" || p.name == "Autowired") return true;
  return false;
}

std::optional<std::string_view> injectable_type(Syn type, std::string_view source) {
  // A provider of one type (Provider<Repo>, Lazy<Repo>, ObjectProvider<Repo>)
  // injects that type: the loop stands for the rule applied to it.
  static constexpr std::string_view wrappers[] = {"Lazy",     "Provider",      "Optional",
                                                  "Instance", "ObjectFactory", "ObjectProvider"};
  for (Syn t = type; t;) {
    Syn ut = t.kind() == "user_type"       ? t
             : t.kind() == "nullable_type" ? named_child_of_kind(t, {"user_type"})
                                           : Syn();
    if (!ut) return std::nullopt;
    std::string_view name = simple_type_name(ut, source);
    Syn args = named_child_of_kind(ut, {"type_arguments"});
    if (args && std::find(std::begin(wrappers), std::end(wrappers), name) != std::end(wrappers)) {
      Syn proj = args.named_child_count() == 1 ? args.named_child(0) : Syn();
      if (!proj || proj.kind() != "type_projection") return std::nullopt;
      t = named_child_of_kind(proj, {"user_type", "nullable_type"});
      continue;
    }
    if (name.empty() || jvm::is_non_injectable_type(name) || jvm::is_kotlin_value_type(name)) return std::nullopt;
    return name;
  }
  return std::nullopt;
}

namespace {

Syn type_child(Syn n) { return named_child_of_kind(n, {"user_type", "nullable_type", "function_type", "parenthesized_type"}); }

void push_inject(NodeId owner, std::string_view type, uint32_t line, DiShape shape, const FileCtx& ctx, FileAcc& acc) {
  acc.unresolved.push_back(tarv_code_domain::UnresolvedRef{
      owner, ctx.module_id, tarv_code_domain::CallQualifier::Bare{std::string(type)}, ec::INJECTS, line});
  ++acc.n.injects;
  tarv_code_domain::di_stats::add(shape);
}

}  // namespace

void inject_from_param(Syn param, NodeId owner, const FileCtx& ctx, FileAcc& acc) {
  if (auto t = injectable_type(type_child(param), ctx.src))
    push_inject(owner, *t, row_of(param), DiShape::KotlinCtor, ctx, acc);
}

void on_property(Syn property, NodeId cls_id, const FileCtx& ctx, FileAcc& acc) {
  if (!requests_injection(property, ctx.src)) return;
  Syn var = named_child_of_kind(property, {"variable_declaration"});
  if (!var) return;
  if (auto t = injectable_type(type_child(var), ctx.src))
    push_inject(cls_id, *t, row_of(var), DiShape::KotlinField, ctx, acc);
}

void on_secondary_ctor(Syn ctor, NodeId cls_id, bool is_bean, const FileCtx& ctx, FileAcc& acc) {
  if (!is_bean && !requests_injection(ctor, ctx.src)) return;
  for (Syn p : named_children(named_child_of_kind(ctor, {"function_value_parameters"})))
    if (p.kind() == "parameter") inject_from_param(p, cls_id, ctx, acc);
}

// ---- Types -----------------------------------------------------------------------

TypeInfo on_type(Syn cls, std::string_view name, NodeId cls_id, const FileCtx& ctx, FileAcc& acc) {
  std::string_view src = ctx.src;
  auto anns = own_annotations(cls, src);
  auto named = [&](std::initializer_list<std::string_view> names) {
    for (const auto& a : anns)
      for (auto n : names)
        if (a.name == n) return true;
    return false;
  };
  bool bean = named({"Service", "Component", "Controller", "Repository", "Configuration", "HiltViewModel",
                     "RestController", "AndroidEntryPoint"});
  if (bean) ++acc.n.stereotypes;

  // A Feign or Micronaut client's mappings are the routes of the service it
  // calls.
  const bool client = named({"FeignClient"}) || (named({"Client"}) && android::imports_micronaut_client(acc));
  if (!client)
    for (const auto& r : annotation_routes(cls, "", src)) emit_route(r.verb, r.path, cls_id, ctx, acc);

  std::string_view flavour = named({"Document"}) ? "nosql" : named({"Entity"}) ? "sql" : "";
  if (!flavour.empty()) {
    std::string qname = jvm::data_entity_qname(flavour, name);
    NodeId id = NodeId::from_parts("code", ctx.repo, nk::DATA_ENTITY, qname);
    acc.nodes.push_back(tarv_core::Node{
        id, ctx.repo, Confidence::Strong, {{ct::CODE, tarv_core::CellPayload::text(name)}}});
    acc.edges.push_back(tarv_core::Edge{cls_id, id, ec::DEFINES, Confidence::Strong, {}});
    acc.nav.record(id, name, qname, nk::DATA_ENTITY, cls_id);
    ++acc.n.entities;
  }

  for (Syn spec : named_children(named_child_of_kind(cls, {"delegation_specifiers"}))) {
    if (spec.kind() != "delegation_specifier") continue;
    Syn base = named_child_of_kind(spec, {"user_type"});
    if (!base) base = named_child_of_kind(named_child_of_kind(spec, {"constructor_invocation"}), {"user_type"});
    if (!base) continue;
    auto repo_flavour = jvm::repository_flavor(simple_type_name(base, src));
    if (!repo_flavour) continue;
    Syn proj = named_child_of_kind(named_child_of_kind(base, {"type_arguments"}), {"type_projection"});
    Syn t = named_child_of_kind(proj, {"user_type", "nullable_type"});
    if (t && t.kind() == "nullable_type") t = named_child_of_kind(t, {"user_type"});
    if (!t) continue;
    std::string_view entity = simple_type_name(t, src);
    if (entity.empty()) continue;
    acc.edges.push_back(tarv_core::Edge{
        cls_id, NodeId::from_parts("code", ctx.repo, nk::DATA_ENTITY, jvm::data_entity_qname(*repo_flavour, entity)),
        ec::ACCESSES_DATA, Confidence::Medium, {}});
    ++acc.n.repos;
  }

  if (Syn ctor = named_child_of_kind(cls, {"primary_constructor"}); ctor && (bean || requests_injection(ctor, src)))
    for (Syn p : named_children(named_child_of_kind(ctor, {"class_parameters"})))
      if (p.kind() == "class_parameter") inject_from_param(p, cls_id, ctx, acc);

  return TypeInfo{endpoint::jvm_route_prefix(anns), bean, client};
}

}  // namespace tarv_parser_kotlin::spring
