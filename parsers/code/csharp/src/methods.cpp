// Methods and constructors: their METHOD nodes, the call sites of their
// bodies, and the outgoing HTTP requests made through HttpClient,
// HttpRequestMessage or a Refit interface.
#include <array>
#include <utility>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/unicode.h"
#include "parsers/code/csharp/src/steps.h"

namespace tarv_parser_csharp {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ep = tarv_code_domain::endpoint;
using tarv_code_domain::di_stats::DiShape;

struct Verb {
  std::string_view name;
  std::string_view verb;
};

constexpr std::array<Verb, 13> kHttpClientMethods{{
    {"GetAsync", "GET"},
    {"PostAsync", "POST"},
    {"PutAsync", "PUT"},
    {"PatchAsync", "PATCH"},
    {"DeleteAsync", "DELETE"},
    {"DeleteFromJsonAsync", "DELETE"},
    {"GetStringAsync", "GET"},
    {"GetStreamAsync", "GET"},
    {"GetByteArrayAsync", "GET"},
    {"GetFromJsonAsync", "GET"},
    {"PostAsJsonAsync", "POST"},
    {"PutAsJsonAsync", "PUT"},
    {"PatchAsJsonAsync", "PATCH"},
}};

constexpr std::array<Verb, 8> kHttpMethods{{
    {"Get", "GET"},
    {"Post", "POST"},
    {"Put", "PUT"},
    {"Head", "HEAD"},
    {"Patch", "PATCH"},
    {"Trace", "TRACE"},
    {"Delete", "DELETE"},
    {"Options", "OPTIONS"},
}};

constexpr std::array<Verb, 7> kRefitAttributes{{
    {"Get", "GET"},
    {"Post", "POST"},
    {"Put", "PUT"},
    {"Delete", "DELETE"},
    {"Patch", "PATCH"},
    {"Head", "HEAD"},
    {"Options", "OPTIONS"},
}};

template <size_t N>
std::optional<std::string_view> verb_of(const std::array<Verb, N>& table, std::string_view name) {
  for (const Verb& v : table)
    if (v.name == name) return v.verb;
  return std::nullopt;
}

// Nothing inside these belongs to the enclosing method.
bool is_own_scope(std::string_view kind) {
  return kind == "lambda_expression" || kind == "anonymous_method_expression" || kind == "local_function_statement" ||
         kind == "class_declaration";
}

// Pre-order over a method body, later siblings first, without entering
// lambdas, anonymous methods, local functions or nested classes.
template <typename Visit>
void walk_body(Node body, Visit&& visit) {
  std::vector<Node> stack{body};
  while (!stack.empty()) {
    Node n = stack.back();
    stack.pop_back();
    visit(n);
    for (Node c : named_children(n))
      if (!is_own_scope(c.kind())) stack.push_back(c);
  }
}

// Receivers are read through the file's UTF-8 ranges: in a chain each one
// holds all the calls before it.
CallQualifier call_qualifier(Node invocation, const FileCtx& f) {
  Node fn = invocation.field("function");
  if (fn.is_null()) return CallQualifier::Bare{""};
  std::string_view kind = fn.kind();
  if (kind == "member_access_expression") {
    Node recv = fn.field("expression");
    Node name_node = fn.field("name");
    std::string name = name_node.is_null() ? std::string() : std::string(text_of(name_node, f.src));
    if (!recv.is_null() && recv.text(f.src) == "this") return CallQualifier::SelfMethod{std::move(name)};
    if (is(recv, "identifier")) return CallQualifier::Attribute{std::string(text_of(recv, f.src)), std::move(name)};
    return CallQualifier::ComplexReceiver{tarv_code_domain::receiver_text(f.utf8.text_of(recv)), std::move(name)};
  }
  if (kind == "identifier") return CallQualifier::SelfMethod{std::string(text_of(fn, f.src))};
  return CallQualifier::ComplexReceiver{tarv_code_domain::receiver_text(f.utf8.text_of(fn)), ""};
}

uint64_t client_site(Node n, NodeId caller, FileCtx& f) {
  if (n.kind() == "invocation_expression") {
    Node fn = n.field("function");
    if (!is(fn, "member_access_expression")) return 0;
    auto name = member_name_view(fn, f.src);
    if (!name) return 0;
    auto verb = verb_of(kHttpClientMethods, *name);
    if (!verb) return 0;
    auto path = client_path_arg(nth_arg_expr(n, false), f.src);
    return path ? emit_client_endpoint(*verb, path->first, path->second, n, caller, f) : 0;
  }
  if (n.kind() == "object_creation_expression") {
    Node type = n.field("type");
    if (type.is_null() || !tarv_core::unicode::trim(text_of(type, f.src)).ends_with("HttpRequestMessage")) return 0;
    Node method = nth_arg_expr(n, false);
    if (!is(method, "member_access_expression")) return 0;
    auto name = member_name_view(method, f.src);
    if (!name) return 0;
    auto verb = verb_of(kHttpMethods, *name);
    if (!verb) return 0;
    auto path = client_path_arg(nth_arg_expr(n, true), f.src);
    return path ? emit_client_endpoint(*verb, path->first, path->second, n, caller, f) : 0;
  }
  return 0;
}

}  // namespace

std::optional<std::pair<std::string, bool>> client_path_arg(Node expr, std::string_view src) {
  if (expr.is_null()) return std::nullopt;
  if (auto lit = string_literal_text(expr, src)) return std::make_pair(std::move(*lit), true);
  if (expr.kind() != "interpolated_string_expression") return std::nullopt;
  std::string out;
  for (Node c : named_children(expr)) {
    std::string_view k = c.kind();
    if (k == "string_content" || k == "escape_sequence") out += text_of(c, src);
    else if (k == "interpolation") out += "${\u2026}";
  }
  return std::make_pair(std::move(out), false);
}

uint64_t emit_client_endpoint(std::string_view verb, std::string_view path, bool is_literal, Node site, NodeId caller,
                              FileCtx& f) {
  auto p = ep::url_to_path(path);
  if (!p) return 0;
  ep::ClientEndpoint e;
  e.method = std::string(verb);
  e.path = std::move(*p);
  e.file = std::string(f.path);
  e.line = uint64_t{site.start().row} + 1;
  e.col = uint64_t{site.start().column} + 1;
  e.confidence = is_literal ? tarv_core::Confidence::Strong : tarv_core::Confidence::Medium;
  ep::push_client_endpoint_with(f.repo, e, ep::url_host_opts(path), caller, f.acc.nodes, f.acc.edges, f.acc.nav,
                                f.acc.seen_endpoint_ids, "csharp");
  return 1;
}

uint64_t visit_method(Node member, Place place, const TypeCtx& type, FileCtx& f) {
  Node name_node = member.field("name");
  if (name_node.is_null()) return 0;
  std::string_view name = text_of(name_node, f.src);
  std::string qname = std::string(type.qname) + "::" + std::string(name);
  NodeId id = f.id(nk::METHOD, qname);
  f.acc.nodes.push_back(tarv_core::Node{id, f.repo, tarv_core::Confidence::Strong, entity_cells(member, place, f)});
  f.acc.edges.push_back(tarv_core::Edge{type.id, id, ec::DEFINES, tarv_core::Confidence::Strong, {}});
  f.acc.nav.record(id, name, qname, nk::METHOD, type.id);

  if (Node params = member.field("parameters"); !params.is_null())
    emit_param_injects(params, id, DiShape::CsharpFromservices, true, f);

  if (Node body = member.field("body"); !body.is_null()) {
    // Call sites and client endpoints go to separate lists, so one walk
    // serves both and each list keeps the walk's order.
    uint64_t clients = 0;
    walk_body(body, [&](Node n) {
      if (n.kind() == "invocation_expression")
        f.acc.calls.push_back(tarv_code_domain::CallSite{id, call_qualifier(n, f), n.start_row()});
      clients += client_site(n, id, f);
    });
    f.acc.httpclient_clients += clients;
    GroupVars groups;
    f.acc.minimal_api_routes += scan_minimal_api_routes(body, id, f, groups);
  }

  if (type.is_interface) {
    uint64_t refit = 0;
    for (const AttrEntry& a : own_attribute_nodes(member, f.src)) {
      auto verb = verb_of(kRefitAttributes, a.name);
      if (verb && a.arg) refit += emit_client_endpoint(*verb, *a.arg, true, a.node, id, f);
    }
    f.acc.refit_clients += refit;
  }

  return emit_method_routes(member, name, id, type, f);
}

}  // namespace tarv_parser_csharp
