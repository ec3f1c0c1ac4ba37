#pragma once
// The steps of the PHP parser and the helpers they share, grouped by the
// source file that defines them, in the order parse.cpp runs them.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/cell.h"
#include "parsers/code/php/src/file_ctx.h"

namespace tarv_parser_php {

// ---- Scopes, use clauses and imports (scope.cpp) -------------------------

std::optional<UseClause> use_clause(Node clause, std::string_view src, std::optional<std::string_view> prefix,
                                    UseKind kind);
std::vector<UseClause> use_clauses(Node decl, std::string_view src);
std::vector<tarv_code_domain::ImportStmt> use_imports(const std::vector<UseClause>& clauses,
                                                      std::string_view file_qname,
                                                      const std::vector<OwnType>& own_types, uint32_t line);
void push_declared_type(Node decl, std::string_view src, std::string_view ns, std::vector<OwnType>& own);
// Scope prescan and own-type prescan over the program's top-level nodes.
void prescan_scopes(FileCtx& f);
void prescan_own_types(FileCtx& f);

// ---- Declarations (declarations.cpp) -------------------------------------

// `depth` is the nesting level of the declarations among `node`'s children:
// 1 at the root, one more inside each namespace body.
void visit_children(Node node, Node grandparent, std::string_view fn_scope, std::string_view type_scope,
                    NodeId parent, size_t depth, FileCtx& f);
bool visit_class(Node decl, Node parent_node, Node grandparent, std::string_view type_scope, NodeId parent,
                 FileCtx& f);
std::vector<tarv_core::Cell> entity_cells(Node decl, Node parent, Node grandparent, FileCtx& f);
std::vector<std::pair<std::string_view, Node>> own_attributes(Node decl, std::string_view src);
std::optional<std::string> class_type_name(std::string_view text);

// ---- Calls (calls.cpp) ---------------------------------------------------

// The nodes of a function or method the body passes read, from one walk
// that does not enter nested classes, closures or functions (arrow
// functions are entered): the parameters and assignments in source order,
// and the call expressions of the body in the order of a depth-first walk
// that takes later siblings first.
struct BodyNodes {
  Node body;
  std::vector<Node> typed;
  std::vector<Node> calls;
};
BodyNodes body_nodes(Node decl);
LocalTypes local_receiver_types(const BodyNodes& nodes, FileCtx& f);
void collect_calls_in(const BodyNodes& nodes, NodeId caller, const LocalTypes& locals, FileCtx& f);
Node nth_arg(Node arguments, size_t n);
Node arg_expr(Node arg);

// ---- Routes (routes.cpp) -------------------------------------------------

NodeId emit_route_medium(std::string_view verb, std::string_view path, FileCtx& f);
void emit_route_strong(std::string_view verb, std::string_view path, NodeId handler, FileCtx& f);
size_t check_route_attrs(Node decl, NodeId handler, std::string_view prefix, FileCtx& f);
// The path a Route attribute gives: its `path:` argument when that is a
// string, none when it has only other named arguments, else the first
// quoted string of its text (the first positional argument, as Symfony
// writes it).
std::optional<std::string_view> route_attr_path(Node attr, std::string_view src);
struct QuotedString {
  std::string_view content;
  size_t after;  // just past the closing quote
};
std::optional<QuotedString> extract_first_string(std::string_view text);
struct BracketList {
  std::string_view inner;
  size_t len;  // up to and including the closing bracket
};
std::optional<BracketList> extract_bracket_list(std::string_view text);
// `extract_bracket_list` of the text from many positions of one text. A walk
// from a '[' it stepped on meets the same quotes and brackets as the walk of
// the list around it, so every list one walk opened keeps its answer, and a
// run of lists that never close reads the rest of the text once rather than
// once each.
class BracketLists {
 public:
  explicit BracketLists(std::string_view src) : src_(src) {}
  std::optional<BracketList> at(size_t pos);

 private:
  size_t quote_end(size_t open);

  std::string_view src_;
  absl::flat_hash_map<size_t, size_t> ends_;  // npos: never closed
  // The first quote of each kind found unclosed: every later one of its
  // kind is unclosed too (a walk from there steps where the failed one did).
  size_t open_single_ = std::string_view::npos, open_double_ = std::string_view::npos;
};
// Where the body each '{' of one text opens is closed, walked once for a
// body and every body nested in it: a walk from a nested brace meets the
// same quotes, comments and braces as the walk of the body around it.
class BraceEnds {
 public:
  explicit BraceEnds(std::string_view src) : src_(src) {}
  // The matching '}', or none when a quote or comment is left open or the
  // text ends first.
  std::optional<size_t> close_of(size_t open);

 private:
  std::string_view src_;
  absl::flat_hash_map<size_t, size_t> ends_;  // npos: never closed
};
// `closure_body_range` asked at many positions of one text. The scan is a
// pure walk forward, so a scan from an earlier position that stepped on this
// one (not inside a quoted stretch it skipped) ends where this one would:
// its answer serves, and a run of registrations whose statements never end
// reads the rest of the text once rather than once each.
class ClosureRanges {
 public:
  explicit ClosureRanges(std::string_view src) : src_(src), ends_(src) {}
  std::optional<std::pair<size_t, size_t>> from(size_t pos);

 private:
  bool stepped_on(size_t pos) const;

  std::string_view src_;
  BraceEnds ends_;
  bool scanned_ = false;
  size_t start_ = 0, stop_ = 0;  // the last scan's first and last byte
  std::vector<std::pair<size_t, size_t>> skipped_;  // its quoted stretches: open, close
  std::optional<std::pair<size_t, size_t>> result_;
};
std::optional<std::pair<size_t, size_t>> closure_body_range(std::string_view src, size_t pos);
struct PrefixGroup {
  size_t start, end;
  std::string prefix;
};
std::string prefix_at(const std::vector<PrefixGroup>& groups, size_t pos);
void scan_laravel_routes(FileCtx& f);

// ---- Eloquent (eloquent.cpp) ---------------------------------------------

// Prescan item: model candidates and the scope's alias map.
void prescan_item(Node node, size_t scope, std::vector<std::pair<Node, size_t>>& candidates, FileCtx& f);
void recognise_models(const std::vector<std::pair<Node, size_t>>& candidates, FileCtx& f);
void emit_model_entity(Node decl, NodeId class_id, FileCtx& f);
void query_site(Node call, NodeId caller, FileCtx& f);
std::optional<std::string> eloquent_model_target(std::string_view receiver, const PhpScope& scope);
std::optional<std::string> php_literal_string(Node n, std::string_view src);
std::string php_string_inner(Node n, std::string_view src);
std::string php_encapsed_template(Node n, std::string_view src);

// ---- HTTP clients (clients.cpp) ------------------------------------------

void collect_client_endpoints_in(const BodyNodes& nodes, NodeId caller, const LocalTypes& locals, FileCtx& f);
std::optional<std::string_view> php_http_verb(std::string_view word);
std::optional<std::pair<std::string, bool>> php_url_from_arg(Node expr, std::string_view src);

// The text written for an interpolated or non-literal part of a URL.
inline constexpr std::string_view kPlaceholder = "${\u2026}";

}  // namespace tarv_parser_php
