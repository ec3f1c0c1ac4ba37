#pragma once
// The steps of the Scala parser, grouped by the source file that holds them,
// in the order `parse_file` runs them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code-domain/src/file_parse.h"
#include "core/src/cell.h"
#include "parsers/code/scala/src/file_ctx.h"

namespace tarv_parser_scala {

// ---- parse.cpp -------------------------------------------------------------
// TARV_QNAME_DEBUG: on for any non-empty value other than "0".
bool qname_debug();
// One ImportStmt holding the clause's text after `prefix`, as written.
void import_record(Syn node, std::string_view prefix, const FileCtx& f, ScalaParseState& st);

// ---- types.cpp -------------------------------------------------------------
// How a plain identifier call is qualified inside a body.
enum class BareAs { Bare, SelfMethod };

// Records one type and everything declared in it (nested types through an
// explicit stack, so the nesting depth of the input never reaches the
// thread's stack). False, with nothing recorded, when the node has no name.
bool visit_type_def(Syn node, Syn parent_syn, const FileCtx& f, std::string_view scope, NodeId parent,
                    NodeKindId kind, ScalaParseState& st);
// A `def` at the top of the file: a FUNCTION under the file qname.
void visit_top_function(Syn node, Syn root, const FileCtx& f, ScalaParseState& st);
// CODE, POSITION and, when a comment precedes it, DOC.
std::vector<tarv_core::Cell> entity_cells(Syn node, Syn parent, Syn grandparent, const FileCtx& f);
std::vector<std::string> type_param_names(Syn type_parameters, std::string_view source);
std::string join_qname(std::string_view scope, std::string_view name);

// ---- injection.cpp ---------------------------------------------------------
// The type parameters in scope, which no parameter type can inject.
using ExcludedNames = absl::flat_hash_set<std::string>;
std::optional<std::string> scala_injectable_type_name(Syn type, std::string_view source);
void push_inject(Syn type, const ExcludedNames& excluded, NodeId from, const FileCtx& f, ScalaParseState& st);
void emit_param_list(Syn list, const ExcludedNames& excluded, NodeId from, const FileCtx& f, ScalaParseState& st);
bool is_context_param_list(Syn list);
// Constructor injection of a class, object or trait named `name`.
void emit_constructor_injects(Syn type_node, std::string_view name, NodeId type_id, const FileCtx& f,
                              ScalaParseState& st);
void emit_context_param_injects(Syn def, NodeId from, const FileCtx& f, ScalaParseState& st);
// macwire: `val x = wire[T]` in a type body injects T into the type.
void wire_check(Syn definition, NodeId type_id, const FileCtx& f, ScalaParseState& st);

// ---- calls.cpp -------------------------------------------------------------
void collect_calls_in(Syn body, NodeId caller, BareAs bare, const FileCtx& f, ScalaParseState& st);

// ---- routes.cpp ------------------------------------------------------------
void emit_scala_route(std::string_view verb, std::string_view path, const FileCtx& f, ScalaParseState& st);
// Both raw-text scans: path("...") directives and `VERB -> Root / ...` patterns.
void scan_routes(const FileCtx& f, ScalaParseState& st);

// ---- clients.cpp -----------------------------------------------------------
struct StringValue {
  std::string text;
  bool templated = false;
};
std::optional<StringValue> scala_string_path(Syn node, std::string_view source);
std::optional<StringValue> first_string_arg(Syn arguments, std::string_view source);
std::optional<std::string> play_ws_verb(Syn call, std::string_view source);
std::optional<std::string> http_verb(std::string_view text);
// Records the client endpoints under `body`; returns how many.
uint64_t collect_client_endpoints_in(Syn body, NodeId caller, const FileCtx& f, ScalaParseState& st);

}  // namespace tarv_parser_scala
