// Server routes of ASP.NET code: attribute routes on controllers and their
// actions, and minimal-API `Map*` registrations under chained `MapGroup`s.
#include <array>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "parsers/code/csharp/src/steps.h"

namespace tarv_parser_csharp {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;
namespace ep = tarv_code_domain::endpoint;

struct RouteVerb {
  std::string_view name;
  std::string_view verb;
};

constexpr std::array<RouteVerb, 8> kRouteAttributes{{
    {"Route", "ANY"},
    {"HttpGet", "GET"},
    {"HttpPost", "POST"},
    {"HttpPut", "PUT"},
    {"HttpPatch", "PATCH"},
    {"HttpDelete", "DELETE"},
    {"HttpHead", "HEAD"},
    {"HttpOptions", "OPTIONS"},
}};

constexpr std::array<RouteVerb, 7> kMapMethods{{
    {"MapGet", "GET"},
    {"MapPost", "POST"},
    {"MapPut", "PUT"},
    {"MapPatch", "PATCH"},
    {"MapDelete", "DELETE"},
    {"MapHead", "HEAD"},
    {"MapOptions", "OPTIONS"},
}};

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Past `limit` bytes a replacement only shows that the path is too long.
std::string_view capped(std::string_view s, size_t limit) { return limit < s.size() ? s.substr(0, limit + 1) : s; }

std::string controller_name(std::string_view type_name, size_t limit = std::string_view::npos) {
  if (type_name.size() > 9 && type_name.ends_with("Controller")) type_name.remove_suffix(10);
  return ascii_lower(capped(type_name, limit));
}

// ASP.NET Core names an action after its method less a trailing `Async`
// (the suffix is matched in that case only), so `GetItemsAsync` serves
// `[action]` as `getitems`.
std::string action_name(std::string_view method_name, size_t limit) {
  if (method_name.ends_with("Async")) method_name.remove_suffix(5);
  return ascii_lower(capped(method_name, limit));
}

}  // namespace

NodeId emit_route_node(std::string_view verb, std::string_view path, FileCtx& f) {
  std::string qname = ep::route_qname(verb, path);
  NodeId id = f.id(nk::ROUTE, qname);
  std::vector<tarv_core::Cell> cells;
  cells.push_back({ct::ROUTE_METHOD, tarv_core::CellPayload::text(verb)});
  f.acc.nodes.push_back(tarv_core::Node{id, f.repo, tarv_core::Confidence::Strong, std::move(cells)});
  f.acc.nav.record(id, qname, qname, nk::ROUTE, std::nullopt);
  return id;
}

void emit_route(std::string_view verb, std::string_view path, NodeId handler, FileCtx& f) {
  NodeId route = emit_route_node(verb, path, f);
  f.acc.edges.push_back(tarv_core::Edge{route, handler, ec::HANDLED_BY, tarv_core::Confidence::Strong, {}});
}

std::string replace_route_token(std::string_view tmpl, std::string_view token, std::string_view replacement,
                                size_t limit) {
  std::string lower = ascii_lower(tmpl);
  std::string bracket = "[" + std::string(token) + "]", brace = "{" + std::string(token) + "}";
  std::string out;
  std::string_view l = lower;
  for (size_t i = 0; i < tmpl.size() && out.size() <= limit;) {
    if (l.substr(i).starts_with(bracket) || l.substr(i).starts_with(brace)) {
      out += capped(replacement, limit - out.size());
      i += bracket.size();
    } else {
      out += tmpl[i++];
    }
  }
  return out;
}

std::string substitute_route_tokens(std::string_view path, std::string_view type_name, std::string_view action,
                                    size_t limit) {
  std::string out = replace_route_token(path, "controller", controller_name(type_name, limit), limit);
  if (out.size() > limit) return out;
  return replace_route_token(out, "action", action_name(action, limit), limit);
}

std::string type_route(Node decl, std::string_view type_name, NodeId type_id, FileCtx& f) {
  for (const AttrEntry& a : own_attribute_nodes(decl, f.src)) {
    if (a.name != "Route" || !a.arg || a.arg->empty()) continue;
    // `~/` names the application root, as it does on an action.
    std::string_view tmpl = *a.arg;
    if (tmpl.starts_with("~/")) tmpl.remove_prefix(1);
    std::string prefix = replace_route_token(tmpl, "controller", controller_name(type_name, kMaxRoutePath),
                                             kMaxRoutePath);
    std::string path;
    if (prefix.size() <= kMaxRoutePath) path = ep::abs_path(substitute_route_tokens(prefix, type_name, ""));
    // Every action route repeats the prefix: a template whose route would
    // pass the bound is none, and the next `[Route]` is tried.
    if (path.empty() || path.size() > kMaxRoutePath) continue;
    if (!prefix.empty()) emit_route("ANY", path, type_id, f);
    return prefix;
  }
  return {};
}

void report_type_routes(uint64_t count, std::string_view prefix, FileCtx& f) {
  tarv_core::diag::linef("[csharp-routes] composed {} action routes under '{}' in {}", count,
                         prefix.empty() ? std::string("/") : ep::abs_path(prefix), f.path);
}

uint64_t emit_method_routes(Node member, std::string_view method_name, NodeId method_id, const TypeCtx& type,
                            FileCtx& f) {
  uint64_t n = 0;
  for (const AttrEntry& a : own_attribute_nodes(member, f.src)) {
    std::string_view verb;
    for (const RouteVerb& v : kRouteAttributes)
      if (v.name == a.name) verb = v.verb;
    if (verb.empty()) continue;
    std::string path;
    if (!a.arg || a.arg->empty()) {
      path = ep::abs_path(ep::join_path(type.route_prefix, "/"));
    } else if (a.arg->starts_with("/") || a.arg->starts_with("~/")) {
      std::string_view t = *a.arg;
      while (t.starts_with('~')) t.remove_prefix(1);
      path = ep::abs_path(t);
    } else {
      path = ep::abs_path(ep::join_path(type.route_prefix, *a.arg));
    }
    path = substitute_route_tokens(path, type.name, method_name, kMaxRoutePath);
    if (path.size() > kMaxRoutePath) continue;
    emit_route(verb, path, method_id, f);
    ++n;
  }
  return n;
}

namespace {

// `WithTags`, `RequireAuthorization` and the other conventions set on a
// group return the group they were called on.
bool is_convention(Node member_access, std::string_view src) {
  auto name = member_name_view(member_access, src);
  return name && !name->starts_with("Map");
}

}  // namespace

std::string map_group_prefix(Node member_access, std::string_view src, const GroupVars* groups) {
  // The groups chained in front of the call, innermost first; the walk goes
  // down the chain without recursion and joins on the way back, onto one
  // text, so a long chain is not copied once per group.
  std::vector<std::string> chained;
  std::string prefix;
  Node m = member_access;
  for (;;) {
    Node inner = m.field("expression");
    if (groups && is(inner, "identifier")) {
      if (auto it = groups->find(std::string(text_of(inner, src))); it != groups->end() && it->second) prefix = *it->second;
      break;
    }
    if (!is(inner, "invocation_expression")) break;
    Node fn = inner.field("function");
    if (!is(fn, "member_access_expression")) break;
    if (is_convention(fn, src)) {
      m = fn;
      continue;
    }
    if (text_of(fn.field("name"), src) != "MapGroup") break;
    auto lit = string_literal_text(nth_arg_expr(inner, false), src);
    if (!lit) break;
    chained.push_back(std::move(*lit));
    m = fn;
  }
  for (auto it = chained.rbegin(); it != chained.rend(); ++it) ep::join_path_onto(prefix, *it);
  return prefix;
}

namespace {

// A `MapGet`-style call met by the scan, kept until the group variables of
// its scope are known.
struct MapCall {
  Node call;
  Node fn;
  std::string_view verb;
  std::string tmpl;
};

// The group a declarator's value makes: `app.MapGroup("/api")`, or nothing.
std::optional<std::string> declared_group(Node declarator, std::string_view src, const GroupVars& groups) {
  // The value is the last named child, after the name.
  uint32_t count = declarator.named_child_count();
  if (count < 2) return std::nullopt;
  Node value = declarator.named_child(count - 1);
  Node fn;
  for (;;) {
    if (!is(value, "invocation_expression")) return std::nullopt;
    fn = value.field("function");
    if (!is(fn, "member_access_expression")) return std::nullopt;
    if (!is_convention(fn, src)) break;
    value = fn.field("expression");
  }
  if (text_of(fn.field("name"), src) != "MapGroup") return std::nullopt;
  auto lit = string_literal_text(nth_arg_expr(value, false), src);
  if (!lit) return std::nullopt;
  std::string prefix = map_group_prefix(fn, src, &groups);
  ep::join_path_onto(prefix, *lit);
  // Each route repeats the prefix; a longer one is not followed.
  if (prefix.size() > kMaxRoutePath) return std::nullopt;
  return prefix;
}

}  // namespace

uint64_t scan_minimal_api_routes(Node root, NodeId owner, FileCtx& f, GroupVars& groups) {
  std::vector<MapCall> calls;
  std::vector<Node> declarators;
  std::vector<Node> stack{root};
  while (!stack.empty()) {
    Node n = stack.back();
    stack.pop_back();
    for (Node c : named_children(n)) stack.push_back(c);
    if (n.kind() == "variable_declarator") {
      if (f.acc.mentions_map_group) declarators.push_back(n);
      continue;
    }
    if (n.kind() != "invocation_expression") continue;
    Node fn = n.field("function");
    if (!is(fn, "member_access_expression")) continue;
    auto name = member_name_view(fn, f.src);
    if (!name || !name->starts_with("Map")) continue;
    std::string_view verb;
    for (const RouteVerb& v : kMapMethods)
      if (v.name == *name) verb = v.verb;
    if (verb.empty()) continue;
    auto tmpl = string_literal_text(nth_arg_expr(n, false), f.src);
    if (!tmpl) continue;
    calls.push_back(MapCall{n, fn, verb, std::move(*tmpl)});
  }
  // The group variables in source order, so one may be built on another.
  // A name given two different groups is followed by neither.
  std::sort(declarators.begin(), declarators.end(),
            [](Node a, Node b) { return a.start_byte() < b.start_byte(); });
  for (Node d : declarators) {
    auto prefix = declared_group(d, f.src, groups);
    if (!prefix) continue;
    auto [it, fresh] = groups.try_emplace(std::string(text_of(d.field("name"), f.src)), *prefix);
    if (!fresh && it->second != prefix) it->second.reset();
  }
  for (const MapCall& c : calls) {
    std::string path = ep::abs_path(ep::join_path(map_group_prefix(c.fn, f.src, &groups), c.tmpl));
    Node handler = nth_arg_expr(c.call, true);
    std::optional<CallQualifier> pending;
    if (is(handler, "identifier")) {
      pending = CallQualifier::Bare{std::string(text_of(handler, f.src))};
    } else if (is(handler, "member_access_expression") && is(handler.field("expression"), "identifier")) {
      if (auto member = member_name_text(handler, f.src))
        pending = CallQualifier::Attribute{std::string(text_of(handler.field("expression"), f.src)), *member};
    }
    if (pending) {
      NodeId route = emit_route_node(c.verb, path, f);
      f.acc.unresolved.push_back(tarv_code_domain::UnresolvedRef{route, f.module_id, std::move(*pending), ec::HANDLED_BY,
                                                                 handler.start_row()});
    } else {
      emit_route(c.verb, path, owner, f);
    }
  }
  return calls.size();
}

}  // namespace tarv_parser_csharp
