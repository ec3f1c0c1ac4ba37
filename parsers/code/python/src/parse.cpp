// The Python parser: one `.py` file to its FileParse.
//
// What a file records
// - Declarations. One MODULE node per file (qname as given, its docstring as
//   DOC). Classes at module or class level are CLASS nodes
//   (`<module>::<Class>`, nested `<module>::<Outer>::<Inner>`), functions at
//   module level FUNCTION nodes (`<module>::<f>`), functions in a class body
//   METHOD nodes (`<class qname>::<m>`). Each has a DEFINES edge from its
//   parent and a navigation record under it; CODE and POSITION span the
//   definition with its decorators (decorators are kept as annotations are
//   elsewhere: in the declaration's own text); DOC is the docstring, else the
//   comment block above. A definition inside a function body declares
//   nothing: its code counts for the enclosing function. Only a route
//   handler nested in a function (an application factory's views) is a
//   FUNCTION of its own, `<function qname>::<f>`.
// - Methods decorated `@property` are accessors; `@abstractmethod` methods
//   carry the class-method marker fact. Methods record their signature
//   ("(self, x: int) -> str"); functions and methods their return annotation.
// - Base classes: INHERITS_FROM references from the class (`Base` bare,
//   `mod.Base` as an attribute, `Generic[T]` as `Generic`; `object` skipped).
// - Imports anywhere in the file: `import a.b [as x]` as Module targets;
//   `from m import n [as a]` as Symbol targets with the count of leading dots
//   as the level (`from . import x`: empty module, level 1); `from m import *`
//   as the name "*". `from __future__` imports record nothing.
// - Call sites, attributed to the enclosing function or method (the class
//   for code in a class body, the module at top level): `f()` Bare,
//   `self.m()` and `cls.m()` SelfMethod, `super().m()` SuperMethod,
//   `mod.f()` Attribute, any other receiver (`self.client.get()`,
//   `Foo().bar()`) ComplexReceiver with the receiver's source text.
//   Decorators and parameter defaults are not call sites.
// - Types for receiver typing: parameter annotations and `x: Foo` /
//   `x = Foo(...)` / `with Foo() as x` as local types of the function (module
//   code: of the module); `client = self.client` as the local type
//   "self.client"; `self.x = Foo(...)`, `self.x: Foo` and `self.x = param`
//   (typed parameter) as field types of the method's class, and class-body
//   `x: Foo` / `x = Foo()` too: a field's last annotation, else the one
//   class it is assigned (none for two). A constructor is a call whose callee's last
//   name starts with an upper-case letter, past any leading underscores;
//   annotations are cut to one class name (quotes, Optional and "| None"
//   removed, generics cut before "[").
//   A name assigned only what a call of a function returns (`x = make()`,
//   `x = mod.make()`), and typed no other way, records the call ("make()")
//   as its local type, for the build to read the function's return
//   annotation.
// - Routes: Flask `@x.route(path, methods=[...])` (GET by default), Flask 2
//   and FastAPI `@x.get(path)` (and post, put, delete, patch, head,
//   options), FastAPI `@x.api_route(path, methods=[...])`, on a receiver made
//   in the file by Flask / Blueprint / FastAPI / APIRouter, or named like an
//   app or router. Blueprint `url_prefix=`, APIRouter `prefix=` and the
//   prefixes of `register_blueprint` / `include_router` in the same file are
//   joined in front of the path; `x.add_url_rule(rule, ..., view_func)` too.
//   A router that another module mounts is left to the repository build:
//   the mounting module records the mount (the router's module as written,
//   its variable, the prefix), and each route of a router made in its file
//   and not mounted there records the router's variable and its path below
//   a mount; a route on a router the file imports records the router's
//   module as well, and a module records the own prefix of each router it
//   makes.
//   A ROUTE node (`<VERB> <path>`) with POSITION
//   and ROUTE_METHOD cells, HANDLED_BY the decorated function. Django URL
//   patterns (`path`, `re_path`, `url` in a file importing Django) give
//   `ANY <path>` routes with a HANDLED_BY reference to the view (`view`,
//   `views.view`, `View.as_view()`). An `include(...)` pattern serves a list
//   written in place under its route; one naming a module (its dotted path,
//   or a module object the file imports, alone or in a namespace tuple) is
//   recorded on the module as a field mount of that module's `urlpatterns`
//   with the route as a literal prefix, for the repository build to apply.
// - Outgoing HTTP: see clients.cpp. ENDPOINT nodes with CALLS edges from the
//   calling code through the shared endpoint naming.
//
// Every walk is an explicit stack or a cursor loop. The summary lines are
// "[py-routes] ..." and "[py-clients] ...", printed only when their count is
// not zero.
#include "parsers/code/python/src/parse.h"

#include "core/src/diag.h"
#include "parsers/code/python/src/steps.h"
#include "parsers/kit/src/parse_entry.h"

namespace tarv_parser_python {

void print_summary(const FileCtx& ctx) {
  namespace diag = tarv_core::diag;
  const Counters& c = ctx.counts;
  uint64_t routes = c.routes_flask + c.routes_fastapi + c.routes_django;
  if (routes + c.django_includes > 0)
    diag::linef("[py-routes] routes={} flask={} fastapi={} django={} prefixed={} handled_by={} includes={} in {}",
                routes, c.routes_flask, c.routes_fastapi, c.routes_django, c.routes_prefixed, c.handled_by,
                c.django_includes, ctx.path);
  uint64_t clients = c.client_requests + c.client_httpx + c.client_aiohttp + c.client_other;
  if (clients > 0)
    diag::linef("[py-clients] calls={} requests={} httpx={} aiohttp={} other={} unresolved={} in {}", clients,
                c.client_requests, c.client_httpx, c.client_aiohttp, c.client_other, c.client_unresolved, ctx.path);
}

ParseResult parse_file(std::string_view source, std::string_view path, std::string_view file_qname,
                       tarv_core::RepoId repo) {
  auto tree = tarv_parser_kit::parse_tree(tarv_ts::Grammar::Python, source);
  if (auto* err = std::get_if<tarv_code_domain::ParseError>(&tree)) return std::move(*err);

  FileCtx ctx;
  ctx.src = source;
  ctx.utf8 = tarv_parser_kit::Utf8Ranges(source);
  ctx.path = path;
  ctx.file_qname = file_qname;
  ctx.repo = repo;
  ctx.root = std::get<tarv_ts::Tree>(tree).root();
  tarv_doc::DocIndex docs(source);
  ctx.docs = &docs;

  declare_module(ctx);
  scan_file_facts(ctx);
  django_list_includes(ctx);
  walk_file(ctx);
  imported_router_mounts(ctx);
  flush_field_types(ctx);
  settle_alias_calls(ctx);
  print_summary(ctx);

  return tarv_parser_kit::take_records(ctx);
}

}  // namespace tarv_parser_python
