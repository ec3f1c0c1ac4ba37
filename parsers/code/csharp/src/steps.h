#pragma once
// The visitors of the C# parser and the readers they share, in the order
// parse.cpp reaches them: the file frame, type declarations, injection,
// methods with their calls and client endpoints, routes, data contexts and
// the literal helpers.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code-domain/src/di_stats.h"
#include "core/src/cell.h"
#include "parsers/code/csharp/src/file_ctx.h"

namespace tarv_parser_csharp {

// ---- File frame ------------------------------------------------------------

// Walks the named children of a compilation unit, a namespace body or a
// file-scoped namespace declaration; `place` is where `node` stands, `depth`
// the namespaces and types around it. Nothing nested past the shared bound
// is recorded.
void visit_children(Node node, Place place, std::string_view scope, NodeId parent, FileCtx& f, size_t depth = 0);
// The namespace's qname, or nothing when it has no name or lies past the
// bound; `depth` counts the namespace itself.
std::optional<std::string> visit_namespace(Node ns, Place place, NodeId parent, FileCtx& f, size_t depth = 1);
// The import a using directive makes, or nothing for an alias.
std::optional<tarv_code_domain::ImportTarget> using_import_target(std::string_view directive_text);

// ---- Types, fields and attributes ---------------------------------------------

// CODE, POSITION and DOC of a declaration. `redacted` lists value nodes of
// secret-looking names whose bytes the CODE text replaces.
std::vector<tarv_core::Cell> entity_cells(Node decl, Place place, FileCtx& f, std::span<const Node> redacted = {});
// `depth` counts the declaration itself and the namespaces and types around it.
bool visit_type_decl(Node decl, Place place, std::string_view scope, NodeId parent, FileCtx& f, size_t depth = 1);

struct AttrEntry {
  std::string name;
  std::optional<std::string> arg;
  Node node;
};
std::vector<AttrEntry> own_attribute_nodes(Node n, std::string_view src);
// The first positional string-literal argument of an attribute.
std::optional<std::string> attr_string_arg(Node attr, std::string_view src);
std::vector<std::pair<std::string, std::optional<std::string>>> own_attributes(Node n, std::string_view src);
void collect_field_types(Node member, NodeId owner, FileCtx& f);
std::optional<std::string> field_type_name(Node type, std::string_view src);
std::optional<std::string> simple_type_name(std::string_view text);
bool is_db_context(Node base_list, std::string_view src);

// ---- Dependency injection -----------------------------------------------------

// `header` is the declaration's text before its body (all of it without
// one): a `{` in an attribute, `[Route("api/{id}")]`, does not end it.
bool is_di_candidate(std::string_view type_name, std::string_view header);
// The text of a type declaration before its body.
std::string_view decl_header(Node decl, std::string_view src);
// One INJECTS reference per injectable parameter; with `marker_filter` only
// parameters marked `[FromServices]` or `[FromKeyedServices]` count.
void emit_param_injects(Node params, NodeId owner, tarv_code_domain::di_stats::DiShape shape, bool marker_filter,
                        FileCtx& f);
std::optional<std::string> injectable_type_name(Node type, std::string_view src);

// ---- Methods, calls and client endpoints --------------------------------------

struct TypeCtx {
  std::string_view qname;
  NodeId id;
  std::string_view name;          // as written, e.g. "OrdersController"
  std::string_view route_prefix;  // the class route prefix, or empty
  bool is_interface = false;
};
// The METHOD node of a method or constructor and what its body does; returns
// the number of attribute routes made for it.
uint64_t visit_method(Node member, Place place, const TypeCtx& type, FileCtx& f);
// The path of a client call's argument and whether it was a plain literal.
std::optional<std::pair<std::string, bool>> client_path_arg(Node expr, std::string_view src);
uint64_t emit_client_endpoint(std::string_view verb, std::string_view path, bool is_literal, Node site, NodeId caller,
                              FileCtx& f);

// ---- Routes ----------------------------------------------------------------------

NodeId emit_route_node(std::string_view verb, std::string_view path, FileCtx& f);
void emit_route(std::string_view verb, std::string_view path, NodeId handler, FileCtx& f);
// The longest attribute route path recorded. A type's template is repeated
// in the route of each of its actions, and a token is replaced by a whole
// type or method name each time it is written, so without a bound one long
// attribute or name would make the routes grow with the square of the file.
inline constexpr size_t kMaxRoutePath = 256;
// Both stop once their text passes `limit` bytes; the caller then drops it.
std::string replace_route_token(std::string_view tmpl, std::string_view token, std::string_view replacement,
                                size_t limit = std::string_view::npos);
std::string substitute_route_tokens(std::string_view path, std::string_view type_name, std::string_view action,
                                    size_t limit = std::string_view::npos);
// The type's route prefix from its own attributes (empty without one); emits
// the type's ANY route on the way.
std::string type_route(Node decl, std::string_view type_name, NodeId type_id, FileCtx& f);
// The "[csharp-routes]" line of a type whose members made routes.
void report_type_routes(uint64_t count, std::string_view prefix, FileCtx& f);
// The attribute routes written on a method.
uint64_t emit_method_routes(Node member, std::string_view method_name, NodeId method_id, const TypeCtx& type,
                            FileCtx& f);
// `groups` holds the group variables declared before `root` in its scope;
// those `root` declares are added to it.
uint64_t scan_minimal_api_routes(Node root, NodeId owner, FileCtx& f, GroupVars& groups);
// The prefix of the groups in front of the call: chained ones, and the one a
// variable of `groups` holds when the chain starts with that variable.
std::string map_group_prefix(Node member_access, std::string_view src, const GroupVars* groups = nullptr);

// ---- EF Core data contexts ----------------------------------------------------------

void emit_efcore_entities(Node cls, NodeId context, FileCtx& f);
std::optional<std::string> generic_first_arg(Node n, std::string_view base, std::string_view src);
std::optional<std::string> entity_builder_model(Node invocation, std::string_view src);
std::vector<std::string> lambda_param_names(Node lambda, std::string_view src);

// ---- Literal and argument helpers -----------------------------------------------------

std::optional<std::string> string_literal_text(Node n, std::string_view src);
// The expression of the first (or second) argument; a null node when absent.
Node nth_arg_expr(Node call, bool second);
std::optional<std::string> member_name_text(Node member_access, std::string_view src);
// The same without a copy, for the walks that test every call's name.
std::optional<std::string_view> member_name_view(Node member_access, std::string_view src);
using tarv_ts::text_of;

// A named child of a declaration container with the place it stands in.
struct Member {
  Node node;
  Place place;
};
// The named children of a compilation unit, a namespace or a type body in
// source order, with the children of the conditional-compilation blocks
// (`#if`, `#elif`, `#else`) among them put in place of the blocks.
std::vector<Member> declaration_members(Node container, Node container_parent);
bool is_preproc_block(std::string_view kind);

// The first child (named or not) of `kind`, or a null node.
Node first_child_of_kind(Node n, std::string_view kind);
using tarv_ts::first_named_child_of_kind;
inline bool is(Node n, std::string_view kind) { return !n.is_null() && n.kind() == kind; }

}  // namespace tarv_parser_csharp
