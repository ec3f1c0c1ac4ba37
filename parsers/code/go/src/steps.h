#pragma once
// The steps of the Go parser, one group per concern, all reading the file's
// `FileCtx` and appending to its `Acc`; the entry (parse.cpp) runs them in
// this order: the MODULE node, type declarations, router fields and the
// field-prefix scan, then per top-level declaration package state, struct
// fields, imports, methods and functions, whose walks call the call-site,
// detector and route steps. Internal to the parser.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/cell.h"
#include "parsers/code/go/src/file_ctx.h"

namespace tarv_parser_go {

using DeclaredTypes = std::map<std::string, NodeId, std::less<>>;
using OptName = std::optional<std::string_view>;

// CODE, POSITION and (when documented) DOC cells of a declaration whose
// parent and grandparent are given (the doc lookup needs both); the CODE text
// reads "<redacted>" in place of `redacted_value` when one is given.
std::vector<tarv_core::Cell> entity_cells(Node decl, Node parent, Node grandparent, const FileCtx& f,
                                          Node redacted_value = Node());
NodeId node_id(const FileCtx& f, tarv_core::NodeKindId kind, std::string_view qname);
// Pushes a strong node with `cells`.
void push_node(Acc& ctx, const FileCtx& f, NodeId id, std::vector<tarv_core::Cell> cells,
               tarv_core::Confidence conf = tarv_core::Confidence::Strong);
void push_defines(Acc& ctx, NodeId from, NodeId to);

// Type declarations: nodes in the types phase, field facts in the declaration phase.
void declare_types(Node type_decl, const FileCtx& f, Acc& ctx, DeclaredTypes& declared);
void record_struct_fields(Node type_decl, const FileCtx& f, Acc& ctx, const DeclaredTypes& declared);
std::vector<std::string> type_param_names(Node type_parameters, std::string_view src);

// Router-typed struct fields, then the field-prefix scan over every body.
std::map<FieldKey, RouterType> collect_router_fields(Node root, std::string_view src);
void scan_field_prefixes(Node root, const FileCtx& f, FieldPrefixes& out);

// Functions and methods.
void walk_function(Node decl, const FileCtx& f, Acc& ctx);
void walk_method(Node decl, const FileCtx& f, Acc& ctx, const DeclaredTypes& declared);

// Call sites, local-type facts and function literals.
void collect_calls_in(Node body, const FileCtx& f, NodeId caller, OptName receiver_name, Acc& ctx,
                      std::vector<Node>& literals);
// `collect_calls_in` over a body's listing (see `list_body_nodes`); `parts`
// becomes the function parts of its calls, in listing order.
void collect_calls_over(BodyNodes nodes, const FileCtx& f, NodeId caller, OptName receiver_name, Acc& ctx,
                        std::vector<Node>& literals, std::vector<CallFunction>& parts);
void collect_calls_at(Node node, const FileCtx& f, NodeId caller, OptName receiver_name, Acc& ctx,
                      std::vector<Node>& literals);
std::pair<uint64_t, uint64_t> collect_closure_calls(std::vector<Node> literals, const FileCtx& f, NodeId caller,
                                                    OptName receiver_name, Acc& ctx);
void record_params(Node params, std::string_view src, NodeId scope, Acc& ctx);
// The named results of a declaration's result list, recorded like its
// parameters: they are variables of the body too. A lone result type and
// unnamed results declare nothing.
void record_named_results(Node result, std::string_view src, NodeId scope, Acc& ctx);
void pair_values(const Kids& lefts, const Kids& rights, std::string_view src, NodeId scope, OptName receiver_name,
                 Acc& ctx);

// Detectors run at every call expression.
void detect_http_client(Node call, const CallFunction& fn, const FileCtx& f, NodeId caller, Acc& ctx);
void try_detect_gorm_access(Node call, const FileCtx& f, NodeId caller, Acc& ctx);
bool has_gorm_tag(Node n, std::string_view src);
void detect_di_providers(Node call, const FileCtx& f, NodeId caller, Acc& ctx);
std::optional<CallQualifier> provider_qualifier(Node p, std::string_view src,
                                                const std::map<std::string, DiContainer>& di_imports);
std::pair<std::string, NodeId> sql_entity(std::string_view model, RepoId repo);

// Package-level variables and constants.
void emit_state_var_spec(Node spec, Node parent, Node grandparent, const FileCtx& f, Acc& ctx);

// Imports.
void record_import(Node spec, const FileCtx& f, Acc& ctx);
std::vector<std::string> import_local_names(std::string_view path);

// Routes.
struct RouteFn {
  std::string qname;
  std::string_view module_qname;
  Node decl;
  Node body;
  NodeId id;
  BodyNodes nodes;  // the body's listing
  std::span<const CallFunction> calls;  // the function parts of its calls, in listing order
};
void collect_routes_in(const RouteFn& fn, const FileCtx& f, Acc& ctx);

}  // namespace tarv_parser_go
