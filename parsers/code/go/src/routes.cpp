// The route registration walk: router variables, registration forms, ROUTE
// nodes with their handler references, and mount facts for calls that pass
// routers on.
#include <array>

#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "parsers/code/go/src/go_text.h"
#include "parsers/code/go/src/route_mounts.h"
#include "code-domain/src/naming/endpoint.h"
#include "core/src/json_writer.h"
#include "doc/src/position.h"

namespace tarv_parser_go {

namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;
namespace ec = tarv_code_domain::edge_category;

namespace {

constexpr std::array<std::string_view, 39> kBuiltins{
    "append",  "cap",       "clear",      "close",   "complex", "copy",    "delete", "imag",   "len",    "make",
    "max",     "min",       "new",        "panic",   "print",   "println", "real",   "recover", "bool",  "byte",
    "complex64", "complex128", "error",   "float32", "float64", "int",     "int8",   "int16",  "int32",  "int64",
    "rune",    "string",    "uint",       "uint8",   "uint16",  "uint32",  "uint64", "uintptr", "any"};

bool contains(std::span<const std::string_view> list, std::string_view s) {
  for (auto x : list)
    if (x == s) return true;
  return false;
}

bool is_client_name(std::string_view r) {
  std::string low = tarv_core::ascii::lower(r);
  return low == "c" || (low.size() >= 6 && low.ends_with("client"));
}

struct Walk {
  const FileCtx& f;
  Acc& ctx;
  RouteScope& scope;
  std::span<const CallFunction> calls;  // the listing's, in order
  size_t next_call = 0;

  // The function parts of the call `n`: the listing's when they are its.
  CallFunction parts_of(Node n) {
    if (next_call < calls.size() && calls[next_call].call == n) return calls[next_call++];
    return call_function(n, f.src);
  }

  std::vector<std::pair<CallQualifier, uint32_t>> func_literal_callees(Node lit) {
    std::vector<std::string> params;
    for (Node d : named_kids(lit.field(F().parameters)))
      for (Node n : field_children(d, F().name)) params.emplace_back(text_of(n, f.src));
    std::vector<std::pair<CallQualifier, uint32_t>> out;
    Node body = lit.field(F().body);
    if (body.is_null()) return out;
    auto is_param = [&](std::string_view s) {
      for (const auto& p : params)
        if (p == s) return true;
      return false;
    };
    tarv_ts::walk_preorder(body, [&](Node n) {
      if (n == body) return true;
      if (!n.is_named() || out.size() >= 8) return false;
      if (n.kind() == "func_literal") return false;
      if (n.kind() == "call_expression") {
        Node fn = n.field(F().function);
        std::optional<CallQualifier> cand;
        if (is(fn, "identifier")) {
          std::string_view t = text_of(fn, f.src);
          if (!contains(kBuiltins, t) && !is_param(t)) cand = CallQualifier::Bare{std::string(t)};
        } else if (is(fn, "selector_expression")) {
          Node x = fn.field(F().operand), m = fn.field(F().field);
          if (is(x, "identifier") && !m.is_null()) {
            std::string xt(text_of(x, f.src));
            if (!is_param(xt) && !ctx.external_packages.contains(xt))
              cand = CallQualifier::Attribute{xt, std::string(text_of(m, f.src))};
          }
        }
        if (cand) {
          bool dup = false;
          for (const auto& e : out) dup = dup || e.first == *cand;
          if (!dup) out.emplace_back(std::move(*cand), row_of(n));
        }
      }
      return true;
    });
    return out;
  }

  bool emit_route_from_call(Node call, std::string_view verb, uint32_t path_index, uint32_t handler_index,
                            std::optional<std::string> path_override) {
    Node fn = call.field(F().function);
    if (fn.is_null()) return false;
    Node operand = fn.field(F().operand);
    if (operand.is_null()) return false;
    auto m = scope.receiver_mount(operand);
    if (!m) return false;
    Node args = call.field(F().arguments);
    if (args.is_null()) return false;
    std::string path;
    if (path_override) {
      path = std::move(*path_override);
    } else {
      auto lit = string_literal_text(nth_named(args, path_index), f.src);
      if (!lit) return false;
      path = std::string(*lit);
    }
    std::string qname = tarv_code_domain::endpoint::mount_route_qname(verb, *m, path);
    std::string route_path = qname.substr(std::min(qname.size(), qname.find(' ') + 1));
    if (std::holds_alternative<Mount::Param>(m->v)) ctx.mounts_param += 1;
    else if (std::holds_alternative<Mount::Field>(m->v)) ctx.mounts_field += 1;
    NodeId id = node_id(f, nk::ROUTE, qname);

    Node h = nth_named(args, handler_index);
    std::optional<CallQualifier> q;
    std::optional<std::string> handler_text;
    if (is(h, "identifier")) {
      std::string t(text_of(h, f.src));
      q = CallQualifier::Bare{t};
      handler_text = t;
    } else if (is(h, "selector_expression")) {
      Node x = h.field(F().operand), mm = h.field(F().field);
      if (is(x, "identifier") && !mm.is_null()) {
        std::string xt(text_of(x, f.src)), mt(text_of(mm, f.src));
        handler_text = xt + "." + mt;
        if (ctx.receiver && ctx.receiver->first == xt) {
          q = CallQualifier::Attribute{ctx.receiver->second, mt};
          ctx.receiver_method_handlers += 1;
        } else if (!ctx.external_packages.contains(xt)) {
          // A function of a package outside the repository (pprof.Index,
          // http.NotFound) has no node here: a link by its name alone
          // would land on whichever repository method shares it.
          q = CallQualifier::Attribute{xt, mt};
        }
      }
    }

    std::string rm = "{\"method\":";
    tarv_core::json::append_string(rm, verb);
    rm += ",\"handler\":";
    if (handler_text) tarv_core::json::append_string(rm, *handler_text);
    else rm += "null";
    rm += ",\"file\":";
    tarv_core::json::append_string(rm, f.path);
    rm += fmt::format(",\"line\":{},\"col\":{}}}", uint64_t{call.start().row} + 1, uint64_t{call.start().column} + 1);
    std::vector<tarv_core::Cell> cells;
    cells.push_back({ct::POSITION, tarv_core::CellPayload::json(tarv_doc::position_json(call, f.path))});
    cells.push_back({ct::ROUTE_METHOD, tarv_core::CellPayload::json(std::move(rm))});

    ctx.route_registrations += 1;
    if (operand.kind() != "identifier") ctx.field_form_sites.insert(call.start_byte());
    ctx.routes_positioned += 1;
    push_node(ctx, f, id, std::move(cells));
    if (ctx.recorded_ids.insert(id).second) ctx.nav.record(id, qname, qname, nk::ROUTE, std::nullopt);
    ctx.route_paths.insert(route_path);
    ctx.route_nodes.insert(qname);
    uint32_t line = row_of(call);
    if (q) ctx.unresolved.push_back({id, *ctx.module_id, std::move(*q), ec::HANDLED_BY, line});
    if (is(h, "func_literal")) {
      ctx.literal_handlers.insert(h.start_byte());
      if (ctx.literal_route_pairs.insert({h.start_byte(), id}).second) {
        for (auto& [cq, l] : func_literal_callees(h)) {
          ctx.unresolved.push_back({id, *ctx.module_id, std::move(cq), ec::HANDLED_BY, l});
          ctx.handled_by_refs += 1;
        }
      }
    }
    return true;
  }

  bool try_emit_gorilla_methods_chain(Node n) {
    Node fn = n.field(F().function);
    Node o = fn.is_null() ? Node() : fn.field(F().operand);
    if (!is(o, "call_expression")) return false;
    Node ofn = o.field(F().function);
    if (!is(ofn, "selector_expression")) return false;
    std::string_view of = text_of(ofn.field(F().field), f.src);
    if (of != "Handle" && of != "HandleFunc") return false;
    Node args = n.field(F().arguments);
    if (args.is_null()) return false;
    bool any = false;
    for (Node a : named_kids(args)) {
      auto s = string_literal_text(a, f.src);
      if (!s) continue;
      std::string verb = tarv_core::ascii::upper(*s);
      if (emit_route_from_call(o, verb, 0, 1, std::nullopt)) any = true;
    }
    return any;
  }

  // Whether an argument of the call can name a mounted router: a variable
  // holding one, a router field, or a call (a constructor or a group, also
  // inside parentheses). With no such variable or field, only an argument
  // list with a parenthesis inside can: its bytes are looked at, so that an
  // argument list nested in others is not read once per enclosing call.
  bool may_pass_router(Node args) const {
    if (!scope.vars.empty() || !ctx.field_prefixes.router_fields.empty() || !ctx.field_prefixes.group_fields.empty())
      return true;
    if (args.start_byte() >= f.src.size() || f.src[args.start_byte()] != '(') return true;
    return scope.holds_two_parens(args);
  }

  void mount_arguments(const CallFunction& fn, Node n) {
    // With no router variable or field, an argument names a router only by
    // a call in it: a call with no syntax error whose only '(' opens its
    // arguments passes none on, and its arguments are not looked up.
    if (scope.vars.empty() && ctx.field_prefixes.router_fields.empty() && ctx.field_prefixes.group_fields.empty() &&
        !n.has_error() && !scope.holds_two_parens(n))
      return;
    const Node args = n.field(F().arguments);
    if (args.is_null() || !may_pass_router(args)) return;
    std::string callee;
    if (fn.node.kind() == "identifier") {
      callee = std::string(text_of(fn.node, f.src));
    } else if (fn.selector) {
      Node op = fn.operand, fl = fn.field;
      if (op.is_null() || fl.is_null()) return;
      std::string_view field = text_of(fl, f.src);
      if (field == "Group") return;
      if (op.kind() == "identifier") {
        std::string ot(text_of(op, f.src));
        if (ctx.external_packages.contains(ot) || scope.vars.count(ot) || scope.past_bound.count(ot)) return;
      }
      callee = std::string(field);
    } else {
      return;
    }
    uint32_t line = row_of(n);
    uint32_t k = 0;
    for (Node a : named_kids(args)) {
      if (a.kind() == "comment") continue;
      if (auto m = scope.value_mount(a, true))
        record_mount_fact(ctx, scope.function.id, NavFact::MountArg{line, callee, k, std::move(*m)});
      ++k;
    }
  }

  bool pattern_and_any(Node n, Node args) {
    Node first = nth_named(args, 0);
    if (!first.is_null()) {
      if (auto pat = method_pattern(first, f.src)) {
        if (emit_route_from_call(n, pat->first, 0, 1, std::string(without_end_anchor(pat->second)))) {
          ctx.form_pattern += 1;
          return true;
        }
        return false;
      }
    }
    if (!first_arg_is_url_path(n, f.src)) return false;
    auto path = string_literal_text(first, f.src);
    if (!path) return false;
    return emit_route_from_call(n, "ANY", 0, 1, std::string(without_end_anchor(*path)));
  }

  bool method_literal_form(Node n, Node args) {
    if (args.named_child_count() < 3) return false;
    auto v = method_literal(nth_named(args, 0), f.src);
    if (!v || !arg_is_url_path(args, f.src)) return false;
    return emit_route_from_call(n, *v, 1, 2, std::nullopt);
  }

  // The registration step; false when the mount-argument step should follow.
  // `fn` is the call's selector.
  bool registration(Node n, const CallFunction& fn) {
    std::string_view name = text_of(fn.field, f.src);
    bool chain_name =
        name == "Add" || name == "Handle" || name == "Method" || name == "HandleFunc" || name == "MethodFunc";
    if (chain_name && is_inner_of_methods_chain(n, f.src)) return true;
    if (name == "Methods") return try_emit_gorilla_methods_chain(n);
    // Only the registration names and the verbs read the arguments.
    std::optional<std::string_view> verb;
    if (!chain_name && name != "Match") {
      verb = normalize_http_method(name);
      if (!verb) return false;
    }
    const Node args = n.field(F().arguments);
    if (args.is_null()) return false;
    if (name == "Add" || name == "Handle" || name == "Method" || name == "MethodFunc") {
      if (method_literal_form(n, args)) {
        ctx.form_handle += 1;
        return true;
      }
      if (name == "Handle") return pattern_and_any(n, args);
      return false;
    }
    if (name == "HandleFunc") return pattern_and_any(n, args);
    if (name == "Match") {
      if (args.named_child_count() < 3) return false;
      auto verbs = method_list_literal(nth_named(args, 0), f.src);
      if (!verbs || !arg_is_url_path(args, f.src)) return false;
      bool any = false;
      for (auto v : *verbs)
        if (emit_route_from_call(n, v, 1, 2, std::nullopt)) any = true;
      if (any) ctx.form_match += 1;
      return any;
    }
    // The verb-method form.
    const auto& v = verb;
    if (!v) return false;
    Node o = fn.operand;
    std::string_view tested;
    if (is(o, "identifier")) tested = text_of(o, f.src);
    else if (is(o, "selector_expression")) tested = text_of(o.field(F().field), f.src);
    if (!tested.empty() && is_client_name(tested)) return false;
    // net/http's own Get, Head and Post are client requests, not routes,
    // under whatever name the file imports it; a router variable of that
    // name shadows the package.
    if (is(o, "identifier") && ctx.net_http_names.contains(tested) && !scope.vars.count(std::string(tested)))
      return false;
    bool mixed = !name.empty() && name[0] >= 'A' && name[0] <= 'Z';
    if (mixed) {
      bool lower = false;
      for (char c : name.substr(1)) lower = lower || (c >= 'a' && c <= 'z');
      mixed = lower;
    }
    if (mixed && !first_arg_is_url_path(n, f.src)) return false;
    if (!emit_route_from_call(n, *v, 0, 1, std::nullopt)) return false;
    if (name == "Any") ctx.form_any += 1;
    return true;
  }

  // `k` is the symbol of the named node `n`.
  void visit(Node n, TSSymbol k) {
    const GoKinds& K_ = K();
    if (k == K_.short_var_declaration && (scope.holds_paren(n) || n.has_error()) && may_make_router(n, f.src)) {
      // A router variable is set from a call: a constructor or a group.
      Kids l = named_kids(n.field(F().left)), r = named_kids(n.field(F().right));
      if (l.size() == 1 && r.size() == 1 && l[0].kind() == "identifier") {
        std::optional<Mount> m;
        bool past = false;
        if (is_router_ctor(r[0], f.src)) m = Mount::Literal{std::string()};
        else m = scope.group_mount(r[0], &past);
        std::string name(text_of(l[0], f.src));
        if (m) {
          scope.past_bound.erase(name);
          scope.vars.insert_or_assign(std::move(name), std::move(*m));
        } else if (past) {
          scope.vars.erase(name);
          scope.past_bound.insert(std::move(name));
        }
      }
    } else if (k == K_.assignment_statement || k == K_.composite_literal) {
      record_field_mounts(n, scope, ctx);
    }
    if (k == K_.call_expression) {
      const CallFunction fn = parts_of(n);
      if (fn.selector && !fn.field.is_null()) {
        if (!registration(n, fn)) mount_arguments(fn, n);
      } else if (!fn.node.is_null() && fn.node.symbol() == K_.identifier) {
        mount_arguments(fn, n);
      }
    }
  }
};

}  // namespace

void collect_routes_in(const RouteFn& fn, const FileCtx& f, Acc& ctx) {
  // The scope reads the file's field prefixes and import aliases, which the
  // walk never changes.
  RouteScope scope(fn, ctx.field_prefixes, ctx.import_aliases, f.src, f.router_types, f.bytes);
  Walk w{f, ctx, scope, fn.calls, 0};
  const TSSymbol literal = K().func_literal;
  for (Node n : fn.nodes) {
    const TSSymbol k = n.symbol();
    if (k != literal) w.visit(n, k);
  }
}

}  // namespace tarv_parser_go
