// Server routes: Flask (`@app.route(path, methods=[...])`, `@bp.get(path)`,
// blueprints with `url_prefix=`), FastAPI (`@app.get(path)`,
// `APIRouter(prefix=...)`, `include_router(..., prefix=...)`) and Django
// URL patterns (`path`, `re_path`, `url`). Each route is a ROUTE node named
// by the shared endpoint naming; a decorated function is its handler
// directly, a Django view through a HANDLED_BY reference.
#include <algorithm>
#include <string>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/json_writer.h"
#include "core/src/unicode.h"
#include "doc/src/position.h"
#include "parsers/code/python/src/steps.h"

namespace tarv_parser_python {

namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;
namespace ec = tarv_code_domain::edge_category;
namespace ep = tarv_code_domain::endpoint;
using tarv_code_domain::CallQualifier;
using tarv_code_domain::clamp_line;

namespace {

// Mount chains longer than this are cut (they only come from odd code, and a
// cycle `a` on `b` on `a` must end).
constexpr int kMaxMountDepth = 8;
// A view written as a long expression is named by its start only.
constexpr size_t kMaxHandlerBytes = 256;
// The field of a mount below another router whose blueprint keeps its own
// prefix below it.
constexpr std::string_view kKeepsOwn = "own";

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::optional<std::string> decorator_verb(std::string_view method) {
  static constexpr std::string_view verbs[] = {"get", "post", "put", "delete", "patch", "head", "options"};
  for (std::string_view v : verbs)
    if (method == v) return upper(v);
  return std::nullopt;
}

// A receiver name that reads as an application or router object.
bool is_router_name(std::string_view name) {
  static constexpr std::string_view exact[] = {"app", "application", "api", "router", "bp", "blueprint"};
  for (std::string_view e : exact)
    if (name == e) return true;
  static constexpr std::string_view tails[] = {"_app", "_api", "_router", "router", "_bp", "_blueprint"};
  for (std::string_view t : tails)
    if (name.size() > t.size() && name.ends_with(t)) return true;
  return false;
}

// The prefix of a router's routes: the prefixes of the routers it is mounted
// on, outermost first, then the mounts' own prefixes and its own. A Flask
// blueprint registered with a `url_prefix` takes that one in place of its
// own. Without `root_own` the own prefix of the router at the top of the
// chain, the one this file mounts nowhere, is left out; `root` is set to
// that router's variable (empty when the chain is cut).
std::string full_prefix(const FileCtx& ctx, std::string_view var, bool root_own = true,
                        std::string* root = nullptr) {
  std::vector<std::string_view> parts;  // innermost first
  std::string cur(var);
  bool top = false;
  for (int depth = 0; depth < kMaxMountDepth; ++depth) {
    auto m = ctx.mounts.find(cur);
    top = m == ctx.mounts.end();
    const bool replaced = !top && m->second.replaces;
    if (auto r = ctx.routers.find(cur);
        r != ctx.routers.end() && !r->second.prefix.empty() && !replaced && (root_own || !top))
      parts.push_back(r->second.prefix);
    if (top) break;
    if (!m->second.prefix.empty()) parts.push_back(m->second.prefix);
    cur = m->second.parent;
  }
  if (root) *root = top ? cur : std::string();
  std::string out;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) out = ep::join_path(out, *it);
  return out;
}

// The router of this file at the top of the chain `var` is mounted on here,
// when it is one the file makes (so another module may mount it); none
// otherwise.
std::optional<std::string> local_root(const FileCtx& ctx, std::string_view var) {
  std::string root;
  full_prefix(ctx, var, false, &root);
  if (root.empty() || root.find('.') != std::string::npos || !ctx.routers.contains(root)) return std::nullopt;
  return root;
}

// Verbs of a `methods=[...]` argument; GET when it is absent or names none.
std::vector<std::string> methods_of(Node args, std::string_view src) {
  std::vector<std::string> out;
  Node m = keyword_value(args, "methods", src);
  if (!m.is_null() && (m.kind() == "list" || m.kind() == "tuple" || m.kind() == "set")) {
    for (Node e : named_children(m))
      if (auto s = plain_string(e, src)) {
        std::string v = upper(tarv_core::unicode::trim(*s));
        if (!v.empty()) out.push_back(std::move(v));
      }
  }
  if (out.empty()) out.push_back("GET");
  return out;
}

std::string route_method_json(const FileCtx& ctx, Node site, std::string_view verb,
                              std::optional<std::string_view> handler) {
  tarv_core::json::Writer w;
  w.begin_object().member("method", verb).key("handler");
  if (handler)
    w.string(*handler);
  else
    w.null();
  w.member("file", ctx.path)
      .member_u64("line", uint64_t{site.start().row} + 1)
      .member_u64("col", uint64_t{site.start().column} + 1)
      .end_object();
  return w.take();
}

struct RouteHandler {
  std::optional<std::string_view> text;  // the "handler" of the ROUTE_METHOD cell
  std::optional<NodeId> node;            // a declared handler in this file
  std::optional<CallQualifier> ref;      // a handler to bind by name
};

NodeId emit_route(FileCtx& ctx, Node site, std::string_view verb, std::string_view path, RouteHandler h) {
  std::string qname = ep::route_qname(verb, path);
  NodeId id = NodeId::from_parts("code", ctx.repo, nk::ROUTE, qname);
  if (ctx.recorded_routes.insert(id).second) {
    std::vector<tarv_core::Cell> cells;
    cells.push_back({ct::POSITION, tarv_core::CellPayload::json(tarv_doc::position_json(site, ctx.path))});
    cells.push_back({ct::ROUTE_METHOD, tarv_core::CellPayload::json(route_method_json(ctx, site, verb, h.text))});
    ctx.nodes.push_back(tarv_core::Node{id, ctx.repo, tarv_core::Confidence::Strong, std::move(cells)});
    ctx.nav.record(id, qname, qname, nk::ROUTE, std::nullopt);
  }
  uint32_t line = clamp_line(site.start_row());
  if (h.node) {
    tarv_core::Edge e{id, *h.node, ec::HANDLED_BY, tarv_core::Confidence::Strong, {}};
    auto ev = tarv_code_domain::evidence::Evidence("parser:python").with_rule("route_decorator").at(ctx.path, line);
    tarv_code_domain::evidence::attach(e.cells, ev);
    ctx.edges.push_back(std::move(e));
    ++ctx.counts.handled_by;
  } else if (h.ref) {
    ctx.unresolved.push_back({id, ctx.module_id, std::move(*h.ref), ec::HANDLED_BY, line});
    ++ctx.counts.handled_by;
  }
  return id;
}


// Views wrapped in more calls than this are left unnamed.
constexpr int kMaxViewWrappers = 8;

// A view as a wrapper call takes it, its first argument: a decorator
// applied by hand, `login_required(views.home)`, or a decorator factory's,
// `cache_page(60)(views.home)`. Null when the first argument is none.
Node wrapped_view(Node call) {
  Node arg = positional_arg(call.field(fields().arguments), 0);
  if (arg.is_null()) return arg;
  const std::string_view k = arg.kind();
  return k == "identifier" || k == "attribute" || k == "call" ? arg : Node();
}

// The view of a Django pattern as a reference: `view`, `views.view`,
// `ViewClass.as_view(...)`, or the view a wrapper call takes.
std::optional<CallQualifier> view_qualifier(Node v, std::string_view src) {
  for (int depth = 0; v.kind() == "call"; ++depth) {
    if (depth == kMaxViewWrappers) return std::nullopt;
    Node f = v.field(fields().function);
    if (f.is_null()) return std::nullopt;
    const bool as_view = f.kind() == "attribute" && text_of(f.field(fields().attribute), src) == "as_view";
    if (!as_view)
      if (Node w = wrapped_view(v); !w.is_null()) {
        v = w;
        continue;
      }
    // `ViewClass.as_view(...)` and other views a class makes.
    if (f.kind() != "attribute") return std::nullopt;
    v = f.field(fields().object);
    if (v.is_null()) return std::nullopt;
    break;
  }
  if (v.kind() == "identifier") return CallQualifier{CallQualifier::Bare{std::string(text_of(v, src))}};
  if (v.kind() == "attribute") {
    auto base = dotted_text(v.field(fields().object), src);
    if (!base) return std::nullopt;
    return CallQualifier{
        CallQualifier::Attribute{std::move(*base), std::string(text_of(v.field(fields().attribute), src))}};
  }
  return std::nullopt;
}

// The view of a pattern written in a method, `self.index` or `cls.index`
// (an admin site's `get_urls`), is a method of that method's class: the
// reference names the class, which the module declares, so that it binds
// there however many classes of the repository declare `index`. Only a
// class at module level is named so; elsewhere the view stays as written.
std::optional<CallQualifier> scoped_view(const FileCtx& ctx, Node v, const Scope& scope) {
  std::optional<CallQualifier> q = view_qualifier(v, ctx.src);
  auto* a = q ? std::get_if<CallQualifier::Attribute>(&q->v) : nullptr;
  if (!a || (a->base != "self" && a->base != "cls")) return q;
  if (scope.kind != Scope::Kind::Function || !scope.class_id) return q;
  std::string_view path(scope.qname);
  if (path.size() <= ctx.file_qname.size() + 2 || !path.starts_with(ctx.file_qname)) return q;
  path.remove_prefix(ctx.file_qname.size());
  if (!path.starts_with("::")) return q;
  path.remove_prefix(2);
  const size_t sep = path.find("::");
  // `<Class>::<method>` and nothing deeper.
  if (sep == std::string_view::npos || sep == 0 || path.find("::", sep + 2) != std::string_view::npos) return q;
  a->base = std::string(path.substr(0, sep));
  return q;
}

// A module path as Python writes one: names joined by dots, nothing else.
bool is_module_path(std::string_view t) {
  if (t.empty() || t.front() == '.' || t.back() == '.' || t.find("..") != std::string_view::npos) return false;
  for (char c : t)
    if (!(c == '.' || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
      return false;
  return true;
}

// The module a dotted name of the file's own code stands for, through the
// module-level import that last bound its first name: `urls` after `from
// shop.orders import urls`, `shop.orders.urls` after `import shop`. Relative
// imports keep their leading dots. Nothing for a name no import binds.
// With `used_at`, the name is used in a function at that row, and an import
// a function of the file makes on a row before it binds the name too
// (`from . import shop` in an application factory); the nearest such one
// comes before those at module level.
std::optional<std::string> imported_module_path(const FileCtx& ctx, std::string_view dotted,
                                                std::optional<uint32_t> used_at = std::nullopt) {
  using tarv_code_domain::ImportStmt;
  using tarv_code_domain::ImportTarget;
  const size_t dot = dotted.find('.');
  const std::string_view first = dotted.substr(0, dot);
  const std::string_view rest = dot == std::string_view::npos ? std::string_view() : dotted.substr(dot);
  auto in_function_before = [&](const ImportStmt& i) {
    return used_at && i.line <= *used_at && i.from_module.size() > ctx.file_qname.size() + 2 &&
           i.from_module.starts_with(ctx.file_qname) &&
           std::string_view(i.from_module).substr(ctx.file_qname.size()).starts_with("::");
  };
  const ImportStmt* nearest = nullptr;
  if (used_at)
    for (const ImportStmt& i : ctx.imports)
      if (in_function_before(i) && (!nearest || i.line >= nearest->line)) {
        const auto* m = std::get_if<ImportTarget::Module>(&i.target.v);
        const auto* s = std::get_if<ImportTarget::Symbol>(&i.target.v);
        const bool binds = m ? (m->alias ? *m->alias == first : m->path.substr(0, m->path.find('.')) == first)
                             : (s->alias ? *s->alias : s->name) == first;
        if (binds) nearest = &i;
      }
  for (auto it = ctx.imports.rbegin(); it != ctx.imports.rend(); ++it) {
    if (nearest ? &*it != nearest : it->from_module != ctx.file_qname) continue;
    std::string base;
    if (const auto* m = std::get_if<ImportTarget::Module>(&it->target.v)) {
      if (m->alias ? *m->alias != first : m->path.substr(0, m->path.find('.')) != first) continue;
      base = m->alias ? m->path : std::string(first);
    } else {
      const auto& s = std::get<ImportTarget::Symbol>(it->target.v);
      if ((s.alias ? *s.alias : s.name) != first) continue;
      if (s.name == "*") return std::nullopt;
      base.assign(s.level, '.');
      if (!s.module.empty()) base.append(s.module).push_back('.');
      base += s.name;
    }
    return base + std::string(rest);
  }
  return std::nullopt;
}

// A route of a router this file makes and does not mount itself: another
// module may mount it (`app.include_router(users.router, prefix=...)`), so
// the route records the router's variable and the path it is served at
// below such a mount: FastAPI's under the router's own prefix, Flask's
// without the blueprint's, which a `url_prefix` given there replaces. A
// route of a router another module makes and this one imports (`from
// app.auth import bp`), where the file knows no prefix for it, records that
// module as written as well, and its path as written.
void note_router_route(FileCtx& ctx, NodeId route, std::string_view receiver, std::string_view path,
                       std::string_view full) {
  using tarv_code_domain::Mount;
  using tarv_code_domain::NavFact;
  if (ctx.mounts.contains(std::string(receiver))) {
    // Mounted here on a router the file makes: another module may mount
    // that one, so the route records it, and its path below it.
    std::optional<std::string> root = local_root(ctx, receiver);
    if (!root) return;
    std::string below(full);
    if (ctx.routers.find(*root)->second.framework == Framework::Flask) {
      const std::string prefix = full_prefix(ctx, receiver, false);
      below = prefix.empty() ? std::string(path) : ep::join_path(prefix, path);
    }
    ctx.nav.record_fact(route, NavFact::FieldMount{"", std::move(*root), Mount::Literal{std::move(below)}});
    return;
  }
  if (auto r = ctx.routers.find(receiver); r != ctx.routers.end()) {
    if (receiver.find('.') != std::string_view::npos) return;
    const bool flask = r->second.framework == Framework::Flask;
    ctx.nav.record_fact(
        route, NavFact::FieldMount{"", std::string(receiver), Mount::Literal{std::string(flask ? path : full)}});
    return;
  }
  if (path != full) return;
  std::optional<std::string> made = imported_module_path(ctx, receiver);
  if (!made) return;
  const size_t dot = made->rfind('.');
  if (dot == std::string::npos || dot + 1 == made->size()) return;
  // `from . import bp` reads the blueprint from the file's own package.
  std::string module = made->substr(0, dot);
  if (module.empty() || module.back() == '.') module.push_back('.');
  ctx.nav.record_fact(route,
                      NavFact::FieldMount{std::move(module), made->substr(dot + 1), Mount::Literal{std::string(path)}});
}

// `include(...)` under the route `prefix`: a module named by its dotted path
// or imported as an object, also with an application namespace (`(module,
// 'app')`), is recorded as a mount of that module's `urlpatterns`, which
// the repository build applies; a list of patterns written in place takes
// the prefix here.
void django_include(FileCtx& ctx, Node include, std::string_view prefix) {
  std::string_view src = ctx.src;
  Node arg = positional_arg(include.field(fields().arguments), 0);
  if (!arg.is_null() && arg.kind() == "tuple") arg = positional_arg(arg, 0);
  if (arg.is_null()) return;
  if (arg.kind() == "list") {
    for (Node e : named_children(arg))
      if (e.kind() == "call") ctx.django_prefixes[e.start_byte()].emplace_back(prefix);
    return;
  }
  std::optional<std::string> module;
  if (auto s = plain_string(arg, src)) {
    if (is_module_path(*s)) module = std::move(*s);
  } else if (auto d = dotted_text(arg, src)) {
    module = imported_module_path(ctx, *d);
  }
  if (!module) return;
  ctx.nav.record_fact(ctx.module_id, tarv_code_domain::NavFact::FieldMount{
                                         std::move(*module), "urlpatterns",
                                         tarv_code_domain::Mount::Literal{std::string(prefix)}});
}

bool is_include_call(Node v, std::string_view src) {
  if (v.kind() != "call") return false;
  Node f = v.field(fields().function);
  if (f.is_null()) return false;
  if (f.kind() == "identifier") return text_of(f, src) == "include";
  return f.kind() == "attribute" && text_of(f.field(fields().attribute), src) == "include";
}

}  // namespace

std::optional<RouterVar> router_made_by(const FileCtx& ctx, Node call) {
  std::string_view src = ctx.src;
  Node f = call.field(fields().function);
  std::string_view name;
  if (f.is_null()) return std::nullopt;
  if (f.kind() == "identifier")
    name = text_of(f, src);
  else if (f.kind() == "attribute")
    name = text_of(f.field(fields().attribute), src);
  Node args = call.field(fields().arguments);
  RouterVar r;
  std::string_view prefix_kw;
  if (name == "Flask") {
    r.framework = Framework::Flask;
  } else if (name == "Blueprint") {
    r.framework = Framework::Flask;
    prefix_kw = "url_prefix";
  } else if (name == "FastAPI") {
    r.framework = Framework::FastApi;
  } else if (name == "APIRouter") {
    r.framework = Framework::FastApi;
    prefix_kw = "prefix";
  } else {
    return std::nullopt;
  }
  if (!prefix_kw.empty())
    if (auto p = string_or_constant(ctx, keyword_value(args, prefix_kw, src))) r.prefix = std::move(*p);
  return r;
}

namespace {

// A decorator that declares a route: `@x.route(...)`, `@x.get(...)`, ... on
// a router of the file or one named like a router.
struct RouteDecorator {
  Node call;
  std::string receiver;
  std::optional<std::string> verb;
  bool flask_route = false;
};

std::optional<RouteDecorator> route_decorator(const FileCtx& ctx, Node d) {
  std::string_view src = ctx.src;
  Node call;
  for (Node k : named_children(d))
    if (k.kind() != "comment") {
      call = k;
      break;
    }
  if (call.is_null() || call.kind() != "call") return std::nullopt;
  Node f = call.field(fields().function);
  if (f.is_null() || f.kind() != "attribute") return std::nullopt;
  std::string_view method = text_of(f.field(fields().attribute), src);
  auto receiver = dotted_text(f.field(fields().object), src);
  if (!receiver) return std::nullopt;
  auto verb = decorator_verb(method);
  bool flask_route = method == "route";
  if (!verb && !flask_route && method != "api_route") return std::nullopt;
  std::string_view last = *receiver;
  if (size_t dot = last.rfind('.'); dot != std::string_view::npos) last = last.substr(dot + 1);
  if (!ctx.routers.contains(*receiver) && !flask_route && !is_router_name(last)) return std::nullopt;
  return RouteDecorator{call, std::string(*receiver), std::move(verb), flask_route};
}

}  // namespace

bool has_route_decorator(const FileCtx& ctx, std::span<const Node> decorators) {
  for (Node d : decorators)
    if (route_decorator(ctx, d)) return true;
  return false;
}

void routes_from_decorators(FileCtx& ctx, std::span<const Node> decorators, std::optional<NodeId> handler,
                            std::string_view handler_name) {
  std::string_view src = ctx.src;
  for (Node d : decorators) {
    auto rd = route_decorator(ctx, d);
    if (!rd) continue;
    Node call = rd->call;
    const std::string* receiver = &rd->receiver;
    const auto& verb = rd->verb;
    const bool flask_route = rd->flask_route;
    auto known = ctx.routers.find(*receiver);

    Node args = call.field(fields().arguments);
    Node path_node = positional_arg(args, 0);
    if (path_node.is_null()) path_node = keyword_value(args, flask_route ? "rule" : "path", src);
    auto path = string_value(path_node, src);
    if (!path) continue;

    Framework fw = known != ctx.routers.end() ? known->second.framework
                   : flask_route              ? Framework::Flask
                   : ctx.imports_fastapi      ? Framework::FastApi
                                              : Framework::Flask;
    std::string prefix = full_prefix(ctx, *receiver);
    std::string full = prefix.empty() ? path->text : ep::join_path(prefix, path->text);
    std::vector<std::string> verbs = verb ? std::vector<std::string>{*verb} : methods_of(args, src);
    for (const std::string& v : verbs) {
      RouteHandler h;
      h.text = handler_name;
      h.node = handler;
      note_router_route(ctx, emit_route(ctx, call, v, full, std::move(h)), *receiver, path->text, full);
      if (!prefix.empty()) ++ctx.counts.routes_prefixed;
      if (fw == Framework::FastApi)
        ++ctx.counts.routes_fastapi;
      else
        ++ctx.counts.routes_flask;
    }
  }
}

namespace {

// The verbs a class view of this file serves when its rule names none, as
// Flask reads them: the `methods` list the class sets, else the verb-named
// methods it declares (`MethodView`). Empty for a view that is no
// `X.as_view(...)` of a class declared at module level here.
std::vector<std::string> class_view_verbs(const FileCtx& ctx, Node view) {
  std::string_view src = ctx.src;
  std::vector<std::string> out;
  if (view.kind() != "call") return out;
  Node f = view.field(fields().function);
  if (f.is_null() || f.kind() != "attribute" || text_of(f.field(fields().attribute), src) != "as_view") return out;
  Node cls_name = f.field(fields().object);
  if (cls_name.is_null() || cls_name.kind() != "identifier") return out;
  Node cls;
  for (Node st : named_children(ctx.root)) {
    Node def = st.kind() == "decorated_definition" ? st.field(fields().definition) : st;
    if (!def.is_null() && def.kind() == "class_definition" &&
        text_of(def.field(fields().name), src) == text_of(cls_name, src))
      cls = def;  // the last definition of the name wins
  }
  if (cls.is_null()) return out;
  Node body = cls.field(fields().body);
  if (body.is_null()) return out;
  std::vector<std::string> declared;
  for (Node st : named_children(body)) {
    Node def = st.kind() == "decorated_definition" ? st.field(fields().definition) : st;
    if (def.is_null()) continue;
    if (def.kind() == "function_definition") {
      if (auto v = decorator_verb(text_of(def.field(fields().name), src));
          v && std::find(declared.begin(), declared.end(), *v) == declared.end())
        declared.push_back(std::move(*v));
    } else if (def.kind() == "expression_statement" && def.named_child_count() > 0 &&
               def.named_child(0).kind() == "assignment") {
      Node a = def.named_child(0);
      Node left = a.field(fields().left);
      Node right = a.field(fields().right);
      if (left.is_null() || right.is_null() || text_of(left, src) != "methods") continue;
      out.clear();
      if (right.kind() == "list" || right.kind() == "tuple" || right.kind() == "set")
        for (Node e : named_children(right))
          if (auto v = plain_string(e, src)) {
            std::string u = upper(tarv_core::unicode::trim(*v));
            if (!u.empty()) out.push_back(std::move(u));
          }
    }
  }
  return out.empty() ? declared : out;
}

}  // namespace

void url_rule_route(FileCtx& ctx, Node call, const Scope& scope) {
  std::string_view src = ctx.src;
  Node f = call.field(fields().function);
  if (f.is_null() || f.kind() != "attribute" || text_of(f.field(fields().attribute), src) != "add_url_rule") return;
  auto receiver = dotted_text(f.field(fields().object), src);
  if (!receiver) return;
  Node args = call.field(fields().arguments);
  Node rule = positional_arg(args, 0);
  if (rule.is_null()) rule = keyword_value(args, "rule", src);
  auto path = string_value(rule, src);
  Node view = keyword_value(args, "view_func", src);
  if (view.is_null()) view = positional_arg(args, 2);
  if (!path || view.is_null()) return;
  std::string prefix = full_prefix(ctx, *receiver);
  std::string full = prefix.empty() ? path->text : ep::join_path(prefix, path->text);
  std::vector<std::string> verbs;
  if (keyword_value(args, "methods", src).is_null()) verbs = class_view_verbs(ctx, view);
  if (verbs.empty()) verbs = methods_of(args, src);
  for (const std::string& v : verbs) {
    RouteHandler h;
    h.text = tarv_core::unicode::truncate_bytes(text_of(view, src), kMaxHandlerBytes);
    h.ref = scoped_view(ctx, view, scope);
    note_router_route(ctx, emit_route(ctx, call, v, full, std::move(h)), *receiver, path->text, full);
    if (!prefix.empty()) ++ctx.counts.routes_prefixed;
    ++ctx.counts.routes_flask;
  }
}

namespace {

// A Django URL pattern call, `path(route, view)`, `re_path(r'^route$',
// view)` or `url(...)`: its route as served (a regular expression's anchors
// taken off) and its view; nothing for any other call.
struct DjangoPattern {
  std::string route;
  Node view;
};
std::optional<DjangoPattern> django_pattern(const FileCtx& ctx, Node call) {
  std::string_view src = ctx.src;
  Node f = call.field(fields().function);
  if (f.is_null() || f.kind() != "identifier") return std::nullopt;
  std::string_view fn = text_of(f, src);
  bool regex = fn == "re_path" || fn == "url";
  if (fn != "path" && !regex) return std::nullopt;
  Node args = call.field(fields().arguments);
  // An f-string route keeps a placeholder for each interpolation.
  auto route = string_value(positional_arg(args, 0), src);
  Node view = positional_arg(args, 1);
  if (!route || view.is_null()) return std::nullopt;
  std::string p = std::move(route->text);
  if (regex) {
    if (!p.empty() && p.front() == '^') p.erase(0, 1);
    if (!p.empty() && p.back() == '$') p.pop_back();
  }
  // A route is relative to the root; one led by a placeholder is made so
  // explicitly, as a path led by one would stay as written.
  if (p.starts_with(kPlaceholder)) p.insert(0, "/");
  return DjangoPattern{std::move(p), view};
}

// The routes a pattern is served under: its own, joined under each include
// that serves the list it stands in.
std::vector<std::string> django_routes(const FileCtx& ctx, Node call, std::string_view route) {
  std::vector<std::string> out;
  if (auto in = ctx.django_prefixes.find(call.start_byte()); in != ctx.django_prefixes.end())
    for (const std::string& prefix : in->second) out.push_back(ep::join_path(prefix, route));
  else
    out.emplace_back(route);
  return out;
}

}  // namespace

void imported_router_mounts(FileCtx& ctx) {
  using tarv_code_domain::Mount;
  // The own prefix of each router the file makes and does not mount, for
  // the routes other modules declare on it: a Flask blueprint's serves
  // them unless a `url_prefix` replaces it, a FastAPI router's stands
  // below whatever prefix the router is mounted under.
  for (const auto& [var, r] : ctx.routers) {
    if (r.prefix.empty() || var.find('.') != std::string::npos || ctx.mounts.contains(var)) continue;
    Mount own = r.framework == Framework::Flask ? Mount{Mount::Literal{r.prefix}}
                                                : Mount{Mount::Field{"", var, r.prefix}};
    ctx.nav.record_fact(ctx.module_id, tarv_code_domain::NavFact::FieldMount{"", var, std::move(own)});
  }
  for (const auto& [child, at] : ctx.mounts) {
    if (ctx.routers.contains(child)) continue;
    // Mounted on a chain whose top router the file makes, the child is
    // served below wherever other modules mount that router (at that
    // router's own prefix where none does): the mount records the router
    // and the path below it. A blueprint registered without a `url_prefix`
    // keeps its own prefix below the mount.
    std::optional<std::string> root = local_root(ctx, at.parent);
    std::string prefix = full_prefix(ctx, at.parent, !root);
    if (!root || !at.prefix.empty()) prefix = ep::join_path(prefix, at.prefix);
    if (!root && !at.replaces && prefix.empty()) continue;
    std::optional<std::string> path = imported_module_path(ctx, child, at.line);
    if (!path) continue;
    const size_t dot = path->rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == path->size()) continue;
    std::string module = path->substr(0, dot);
    Mount mount = root || at.keeps_own ? Mount{Mount::Field{root.value_or(""), at.keeps_own ? std::string(kKeepsOwn) : "",
                                                            std::move(prefix)}}
                                       : Mount{Mount::Literal{std::move(prefix)}};
    ctx.nav.record_fact(ctx.module_id,
                        tarv_code_domain::NavFact::FieldMount{std::move(module), path->substr(dot + 1), std::move(mount)});
  }
}

void django_list_includes(FileCtx& ctx) {
  if (ctx.src.find("include(") == std::string_view::npos) return;
  std::string_view src = ctx.src;
  // The module's lists by name, the last assignment of a name winning.
  std::vector<std::pair<std::string_view, Node>> lists;
  absl::flat_hash_map<std::string_view, Node> by_name;
  for (Node st : named_children(ctx.root)) {
    if (st.kind() != "expression_statement" || st.named_child_count() == 0) continue;
    Node a = st.named_child(0);
    if (a.kind() != "assignment") continue;
    Node left = a.field(fields().left);
    Node right = a.field(fields().right);
    if (left.is_null() || right.is_null() || left.kind() != "identifier" || right.kind() != "list") continue;
    lists.emplace_back(text_of(left, src), right);
    by_name.insert_or_assign(text_of(left, src), right);
  }
  // A list is included by one assigned after it: from the last list back,
  // an including pattern's own routes are known before its list's.
  for (auto it = lists.rbegin(); it != lists.rend(); ++it) {
    if (by_name.find(it->first)->second != it->second) continue;
    for (Node e : named_children(it->second)) {
      if (e.kind() != "call") continue;
      const std::optional<DjangoPattern> pattern = django_pattern(ctx, e);
      if (!pattern || !is_include_call(pattern->view, src)) continue;
      Node arg = positional_arg(pattern->view.field(fields().arguments), 0);
      if (!arg.is_null() && arg.kind() == "tuple") arg = positional_arg(arg, 0);
      if (arg.is_null() || arg.kind() != "identifier") continue;
      auto target = by_name.find(text_of(arg, src));
      if (target == by_name.end() || target->second == it->second) continue;
      const std::vector<std::string> routes = django_routes(ctx, e, pattern->route);
      for (Node x : named_children(target->second))
        if (x.kind() == "call")
          for (const std::string& route : routes) ctx.django_prefixes[x.start_byte()].push_back(route);
    }
  }
}

void django_route(FileCtx& ctx, Node call, const Scope& scope) {
  if (!ctx.imports_django) return;
  const std::optional<DjangoPattern> pattern = django_pattern(ctx, call);
  if (!pattern) return;
  std::string_view src = ctx.src;
  Node view = pattern->view;
  // A pattern in a list that an include writes in place, or names, is
  // served under that include's routes.
  const std::vector<std::string> routes = django_routes(ctx, call, pattern->route);
  if (is_include_call(view, src)) {
    ++ctx.counts.django_includes;
    for (const std::string& full : routes) django_include(ctx, view, full);
    return;
  }
  RouteHandler h;
  h.text = tarv_core::unicode::truncate_bytes(text_of(view, src), kMaxHandlerBytes);
  h.ref = scoped_view(ctx, view, scope);
  // The empty pattern at the root serves the site's root.
  for (const std::string& full : routes)
    emit_route(ctx, call, "ANY", full.empty() ? std::string_view("/") : std::string_view(full), h);
  ++ctx.counts.routes_django;
}

}  // namespace tarv_parser_python
