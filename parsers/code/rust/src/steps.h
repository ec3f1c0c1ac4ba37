#pragma once
// The parser's steps, in the order parse.cpp runs them, and the operations
// they share (one source file per concern).
#include <absl/container/flat_hash_map.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parsers/code/rust/src/file_ctx.h"

namespace tarv_parser_rust {

// ---- Field ids (vocab.cpp) -------------------------------------------------------

// The Rust grammar's field ids, looked up once per process: a lookup by
// name compares the name against the grammar's field table on every call.
struct FieldIds {
  TSFieldId alias = 0;
  TSFieldId argument = 0;
  TSFieldId arguments = 0;
  TSFieldId body = 0;
  TSFieldId condition = 0;
  TSFieldId field = 0;
  TSFieldId function = 0;
  TSFieldId list = 0;
  TSFieldId macro = 0;
  TSFieldId name = 0;
  TSFieldId parameters = 0;
  TSFieldId path = 0;
  TSFieldId pattern = 0;
  TSFieldId trait = 0;
  TSFieldId type = 0;
  TSFieldId type_arguments = 0;
  TSFieldId type_parameters = 0;
  TSFieldId value = 0;
};
const FieldIds& field_ids();

// ---- Items (items.cpp) ----------------------------------------------------------

// The items of the file and of its inline modules, with the bodies of their
// functions and methods (local types, calls, client endpoints).
void visit_items(Node root, const ItemScope& file_scope, const FileCtx& f, ParseAcc& acc);
// The text after the last "::", with generic arguments left out.
std::string last_path_segment(std::string_view text);
// A type name that can type a receiver, or nothing (lower-case names,
// containers, `Self` outside an impl).
std::optional<std::string> type_named(std::string_view name, const std::optional<std::string>& self_type);
// Whether a path starts in the standard library (`std::`, `core::`,
// `alloc::`), whose types are never the repository's.
bool in_standard_library(std::string_view path);
// A type named through the standard library types nothing. `by_path`, when
// given, tells whether the name was written with a path
// (`a::B`, `a::B<T>`).
std::optional<std::string> rust_type_name(Node type, std::string_view src, const std::optional<std::string>& self_type,
                                          bool* by_path = nullptr);
// Appends the names of the generic type parameters `item` (a function, impl
// block or type) declares: `<'a, T: Read, const N: usize>` gives T. Such a
// name stands for whatever type a caller picks, never for a type declared
// under that name, so it types nothing.
void add_type_parameters(Node item, std::string_view src, std::vector<std::string>& names);

// ---- Use trees (uses.cpp) --------------------------------------------------------

// One ImportStmt per leaf of the use tree at `node`.
void walk_use_tree(Node node, std::string_view prefix, std::string_view from_module, const FileCtx& f, ParseAcc& acc);

// ---- Calls (calls.cpp) -----------------------------------------------------------

void collect_calls_in(Node body, NodeId owner, std::string_view owner_qname, const FileCtx& f, ParseAcc& acc);
// (path, name) of `Type::Variant`-like paths: both parts start upper case.
std::optional<std::pair<std::string, std::string>> variant_path(Node node, std::string_view src);
size_t scan_token_tree(Node tree, NodeId owner, bool matches_like, int depth, const FileCtx& f, ParseAcc& acc);

// ---- Local types (locals.cpp) ------------------------------------------------------

// The types of a body's locals, and the values it may call by name
// (parameters, `let` bindings, closure parameters, loop variables) with where
// each is in scope, into `acc.local_values`.
// The types a scope declares, by name, and the scope's qname.
using ScopeTypes = absl::flat_hash_map<std::string, NodeId>;
struct TypeScope {
  const ScopeTypes& types;
  std::string_view qname;
};
void collect_local_types(Node fn, Node body, NodeId owner, const std::optional<std::string>& self_type,
                         const TypeScope& scope, const FileCtx& f, ParseAcc& acc);
// Whether a type written as a path to `name` may lead back to the type of
// that name the scope `scope_qname` declares.
bool may_be_own(std::string_view written, std::string_view name, std::string_view scope_qname);
// Whether `name` at byte `at` of the body names one of those values.
bool is_local_value(const ParseAcc& acc, std::string_view name, uint32_t at);

// ---- Routes and clients (routes.cpp, clients.cpp) ------------------------------------

// The route of a `#[get("/x")]` attribute, HANDLED_BY `handler`.
void attribute_route(Node attr, NodeId handler, const FileCtx& f, ParseAcc& acc);
// The ".route(" scan, then the ".at(" and "Router::with_path(" anchor scans.
void scan_routes(const FileCtx& f, ParseAcc& acc);
// The client endpoint of one call expression, when it is an HTTP client
// call; true when one was pushed. The body walk of `collect_calls_in` hands
// it every call expression, in the order of that walk.
bool client_call(Node call, NodeId owner, const FileCtx& f, ParseAcc& acc);
std::string expand_format_holes(std::string_view tmpl);

}  // namespace tarv_parser_rust
