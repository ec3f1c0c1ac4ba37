#pragma once
// The per-file context of one parse: what the call was given, what the
// first scan learnt about the file (HTTP client modules, router objects,
// string constants), the scopes of the walk, and the records the steps
// append to. It lives for one call; the entry moves its records into the
// FileParse at the end.
#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code-domain/src/file_parse.h"
#include "core/src/edge.h"
#include "core/src/node.h"
#include "core/src/node_id.h"
#include "parsers/code/python/src/syntax_util.h"
#include "parsers/kit/src/file_ctx.h"
#include "parsers/kit/src/utf8_ranges.h"

namespace tarv_parser_python {

using tarv_core::NodeId;
using tarv_core::RepoId;

// The web frameworks whose routes the parser reads.
enum class Framework : uint8_t { Flask, FastApi, Django };

// A router object made in this file: a Flask app or blueprint, a FastAPI app
// or APIRouter. `prefix` is its own prefix (url_prefix=, prefix=) joined
// after the prefix it is mounted under in this file, if any.
struct RouterVar {
  Framework framework = Framework::Flask;
  std::string prefix;
};

// The outgoing-HTTP libraries the parser reads, by the word counted in the
// summary line.
enum class HttpLib : uint8_t { Requests, Httpx, Aiohttp, Client };

// One lexical scope of the walk. Classes and functions declared at module or
// class level open scopes; a function nested in a function body does not (its
// code counts for the enclosing function).
struct Scope {
  enum class Kind : uint8_t { Module, Class, Function };
  Kind kind = Kind::Module;
  NodeId id;  // MODULE, CLASS, FUNCTION or METHOD
  std::string qname;
  std::optional<NodeId> class_id;  // the class of a method, or the class itself
  // Written types of parameters and locals (variable -> type text), so that
  // `self.repo = repo` finds the type of `repo`.
  absl::flat_hash_map<std::string, std::string> locals;
  // Locals holding an HTTP client object (a requests Session, an httpx or
  // aiohttp client).
  absl::flat_hash_map<std::string, HttpLib> clients;
  // The names a function has bound so far: its parameters, the targets of
  // its assignments, loops and with-items, and the defs in its body. A call
  // of one of them (`Pool = self.Pool if x else Other; Pool()`) makes an
  // instance of whatever the name holds, no class that shares the name.
  absl::flat_hash_set<std::string> bound;
  // In a classmethod of a class declared at module level: its first
  // parameter (`cls`) and the class's name; a call of the one makes an
  // instance of the other.
  std::string cls_param, own_class;
  // Plain names assigned what a call of a function returns (`svc =
  // make()`, `svc = mod.make()`), by the callee as written; empty for a
  // name assigned anything else as well. Where nothing else types such a
  // name, the walk records "make()" as its local type at the end.
  absl::flat_hash_map<std::string, std::string> returned;
};

struct Counters {
  uint64_t routes_flask = 0, routes_fastapi = 0, routes_django = 0;
  uint64_t routes_prefixed = 0, handled_by = 0, django_includes = 0;
  uint64_t client_requests = 0, client_httpx = 0, client_aiohttp = 0, client_other = 0;
  uint64_t client_unresolved = 0;
};

// What the call was given (the kit's part), the records (the FileParse) and
// what the walks learn on the way.
struct FileCtx : tarv_parser_kit::FileCtx, tarv_code_domain::FileParse {
  // The valid UTF-8 of `src`, set with it.
  tarv_parser_kit::Utf8Ranges utf8{std::string_view()};
  // What the first scan learnt.
  absl::flat_hash_map<std::string, HttpLib> http_modules;  // local module name -> library
  absl::flat_hash_map<std::string, HttpLib> http_ctors;    // local name of a client class
  // Local names of request functions imported by name (`from requests import
  // get`): the library and the verb.
  absl::flat_hash_map<std::string, std::pair<HttpLib, std::string>> http_funcs;
  absl::flat_hash_map<std::string, std::string> str_consts;  // module-level NAME = "literal"
  // Where a router is mounted in this file (include_router,
  // register_blueprint): by the router's variable name, the variable of the
  // router it is mounted on and the prefix of the mount.
  struct MountAt {
    std::string parent;
    std::string prefix;
    // Flask's `register_blueprint(bp, url_prefix=...)` puts its prefix in
    // place of the blueprint's own; FastAPI's `include_router` adds to it.
    bool replaces = false;
    // Flask's `register_blueprint(bp)` without one keeps the blueprint's own
    // prefix below that of the blueprint it is registered on.
    bool keeps_own = false;
    uint32_t line = 0;  // 0-based row of the mounting call
  };
  absl::flat_hash_map<std::string, MountAt> mounts;
  std::map<std::string, RouterVar, std::less<>> routers;  // by variable name
  // The local names the file's import statements bind, wherever they stand.
  absl::flat_hash_set<std::string> imported_names;
  bool imports_fastapi = false;
  bool imports_django = false;
  // Django patterns written inside `include([...])` or in a module-level
  // list an include names, by the start byte of their call: the routes of
  // the includes they are served under.
  absl::flat_hash_map<uint32_t, std::vector<std::string>> django_prefixes;

  // Module-level variables holding an HTTP client object.
  absl::flat_hash_map<std::string, HttpLib> module_clients;
  // Fields of classes holding an HTTP client object, by class.
  absl::flat_hash_map<NodeId, absl::flat_hash_map<std::string, HttpLib>> client_fields;

  // The types a class's fields are given, recorded once the file is walked:
  // the last annotation written for a field, else the one class of the
  // objects it is assigned (none when they are of two classes).
  struct FieldType {
    NodeId cls;
    std::string field;
    std::string declared;
    std::string assigned;
    bool mixed = false;
  };
  std::vector<FieldType> field_types;  // in the order first met
  absl::flat_hash_map<std::pair<NodeId, std::string>, size_t> field_at;
  // The class a method's return annotation names, by its class and name:
  // a local assigned `self.make()` holds one of it.
  absl::flat_hash_map<std::pair<NodeId, std::string>, std::string> method_returns;
  // The names a class body binds with `def` and `class`, by class and name.
  absl::flat_hash_set<std::pair<NodeId, std::string>> class_members;
  // What a class body gives a name (`session_class = SecureCookieSession`,
  // `Entry = ScheduleEntry`, `loads = json.loads`, `_reorder = reorder`),
  // by class and name: the name or `base.name` written, "self." and the
  // name for one the body bound before (its own method); empty when the
  // class gives the name anything else as well (another value, `self.<name>
  // = ...`).
  absl::flat_hash_map<std::pair<NodeId, std::string>, std::string> class_aliases;
  // The calls on `self` or `cls` in the methods of a class: their place in
  // `calls` and the class.
  std::vector<std::pair<size_t, NodeId>> self_calls;

  // The records are the FileParse this context derives from; these keep
  // endpoints and routes from being recorded twice.
  absl::flat_hash_set<NodeId> emitted_endpoints;
  absl::flat_hash_set<NodeId> recorded_routes;

  // A class or function declared once per qname however many defs repeat
  // it (`@overload` stubs before the implementation, a property's getter
  // and setter, one def per branch of an `if`): its one node record and the
  // defs its CODE and POSITION span.
  struct Declared {
    size_t node = 0;  // in `nodes`
    Node first, last;
    bool stubs = false;    // only `@overload` stubs so far
    bool settled = false;  // a def further off came: no later one widens the span
  };
  absl::flat_hash_map<NodeId, Declared> declared;
  // The start byte of the last code the walk met, definitions and the
  // blocks and clause keywords around them aside: a def met while it lies
  // before the end of the previous def of its qname follows that one with
  // no code between them.
  uint32_t code_mark = 0;

  Counters counts;
};

}  // namespace tarv_parser_python
