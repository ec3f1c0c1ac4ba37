#pragma once
// The parser's steps, in the order parse.cpp runs them, and the per-node
// operations the walk hands each construct to (one source file per concern).
#include <optional>
#include <span>
#include <string_view>

#include "parsers/code/python/src/file_ctx.h"

namespace tarv_parser_python {

// ---- Steps -----------------------------------------------------------------

// 1. The MODULE node of the file, with its docstring. (declarations.cpp)
void declare_module(FileCtx& ctx);
// 2. One pass over the module's own statements for what later code relies
// on wherever it stands: HTTP client and framework imports, string
// constants, router objects and the prefixes they are mounted under.
// (file_facts.cpp)
void scan_file_facts(FileCtx& ctx);
// A string literal without interpolation, or a name of a module-level
// string constant, as its text; nothing otherwise.
std::optional<std::string> string_or_constant(const FileCtx& ctx, Node n);
// 3. The walk over the whole tree with an explicit stack of scopes; it hands
// each construct to the operations below. (walk.cpp)
void walk_file(FileCtx& ctx);
// 4. The "[py-...]" summary lines of the file, each only when a count is not
// zero. (parse.cpp)
void print_summary(const FileCtx& ctx);

// ---- Declarations (declarations.cpp) ----------------------------------------

// Where a definition stands in the tree: the decorated_definition around it
// (or null) with its decorators, and the syntax parent and grandparent of
// the whole definition, which the doc index needs to find the comments
// before it without rescanning siblings.
struct DefSite {
  Node outer;
  std::span<const Node> decorators;
  Node parent;
  Node grandparent;
};

// The CLASS node of `cls` (a class_definition) under `parent`, with its DEFINES edge, base
// class references and navigation record. Returns the class's scope; nothing
// for a class without a name (a syntax error), whose body then belongs to
// `parent`.
std::optional<Scope> declare_class(FileCtx& ctx, Node cls, const DefSite& site, const Scope& parent);
// The FUNCTION (under a module) or METHOD (under a class) node of `fn`, with
// its DEFINES edge, navigation record, signature, return type, parameter
// types and accessor mark. Returns the function's scope; nothing for a
// function without a name.
std::optional<Scope> declare_function(FileCtx& ctx, Node fn, const DefSite& site, const Scope& parent);

// ---- Imports (imports.cpp) ---------------------------------------------------

// The ImportStmt records of an import_statement or import_from_statement
// met in `scope`. One in a function body binds its names in that function
// alone, so its records name the function's qname as the importer; one
// anywhere else names the file's module.
void record_import(FileCtx& ctx, Node stmt, const Scope& scope);
// What an import statement tells the later steps: the local names of the
// HTTP client libraries, their client classes and request functions, and
// whether the file uses FastAPI or Django. Records nothing.
void note_import(FileCtx& ctx, Node stmt);

// ---- Calls and types (calls.cpp) ----------------------------------------------

// The call site of `call`, attributed to the scope's node.
void record_call(FileCtx& ctx, Node call, const Scope& scope);
// The type a written annotation gives (`type_name_of`); for a class named
// through a name the file imports (`models.User`), the call of it as
// written ("models.User()"), which the repository build reads through the
// import rather than by the class's name alone.
std::string annotated_type(const FileCtx& ctx, std::string_view annotation);
// Records the field types the walk gathered (FileCtx::field_types).
void flush_field_types(FileCtx& ctx);
// A call on `self` of a name the class body gives a class or a function
// (`self.session_class(data)` with `session_class = SecureCookieSession`)
// calls what the name holds: its qualifier becomes that name's, unless the
// class declares a method of the name.
void settle_alias_calls(FileCtx& ctx);
// Local and field types written by an assignment (`x = Foo()`, `x: Foo`,
// `self.x = Foo()`, `client = self.client`), and router or client objects it
// creates.
void record_assignment(FileCtx& ctx, Node assign, Scope& scope);
// `with Foo() as x` / `async with aiohttp.ClientSession() as s`.
void record_with_item(FileCtx& ctx, Node item, Scope& scope);
// The names a function binds with `target` (`x`, `a, (b, *c)`); nothing
// outside functions.
void bind_names(Scope& scope, Node target, std::string_view src);
// The names a for loop or an assignment expression (`:=`) binds.
void record_binding(Node n, std::string_view src, Scope& scope);
// The class name a constructor call names (`Foo(...)`, `mod.Foo(...)`), or
// empty. Class names start with an upper-case letter by convention; other
// callees are functions whose result type is unknown.
std::string constructed_type(Node call, std::string_view src);

// ---- Routes (routes.cpp) -------------------------------------------------------

// ROUTE nodes of the Flask and FastAPI route decorators of a function, each
// HANDLED_BY the function when it is a declared node (`handler`).
// Whether one of the decorators declares a route (then the function is a
// handler even where it is nested in another, as in an application factory).
bool has_route_decorator(const FileCtx& ctx, std::span<const Node> decorators);
void routes_from_decorators(FileCtx& ctx, std::span<const Node> decorators, std::optional<NodeId> handler,
                            std::string_view handler_name);
// Flask's `x.add_url_rule(rule, endpoint, view_func, methods=[...])`: a
// ROUTE node per method with a HANDLED_BY reference to the view. A view
// `self.v` in a method names the method's class (`scope`).
void url_rule_route(FileCtx& ctx, Node call, const Scope& scope);
// A Django URL pattern (`path`, `re_path`, `url`) in a file that imports
// Django: a ROUTE node with a HANDLED_BY reference to its view.
void django_route(FileCtx& ctx, Node call, const Scope& scope);
// Before the walk: the patterns of a module-level list that an include
// names, `include(extra_patterns)`, take the routes of the patterns that
// include it.
void django_list_includes(FileCtx& ctx);
// Mounts of routers that other modules make (`app.include_router(
// users.router, prefix='/api')`, `app.register_blueprint(shop,
// url_prefix='/shop')`), recorded on the module for the repository build:
// the module as written, the router's variable and the mount's prefix; and
// the own prefixes of the routers the file makes, for the routes other
// modules declare on them.
void imported_router_mounts(FileCtx& ctx);
// The router a constructor call makes (Flask, Blueprint, FastAPI,
// APIRouter), or nothing.
std::optional<RouterVar> router_made_by(const FileCtx& ctx, Node call);

// ---- HTTP clients (clients.cpp) --------------------------------------------------

// An outgoing HTTP request through requests, httpx, aiohttp or a client
// object: an ENDPOINT node and a CALLS edge from the scope's node.
void client_call(FileCtx& ctx, Node call, const Scope& scope);
// The client library a constructor call makes an object of
// (`requests.Session()`, `httpx.Client()`, `aiohttp.ClientSession()`).
std::optional<HttpLib> client_made_by(const FileCtx& ctx, Node call);

}  // namespace tarv_parser_python
