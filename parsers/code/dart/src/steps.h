#pragma once
// The passes of the Dart parser, in the order parse.cpp runs them, and the
// helpers the passes share across files.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/cell.h"
#include "parsers/code/dart/src/file_ctx.h"

namespace tarv_parser_dart {

// ---- Literals and URL values ------------------------------------------

// The path text of a string literal; interpolations become "${…}".
std::string dart_string_path(Node literal, std::string_view src);
// `text` when it looks like a URL or an absolute path.
std::optional<std::string> url_shaped(std::string text);
// Records every URL-shaped constant and literal getter on the module node;
// returns the number of entries (repeats included).
uint64_t literal_pass(FileCtx& f);

// ---- Routes, Dio receivers and base URLs --------------------------------

// The names the file binds to a `Dio` client and never to another class.
NameSet collect_dio_receivers(Node root, std::string_view src);
using RouteSeen = absl::flat_hash_set<std::pair<std::string, std::string>>;
void emit_dart_route(std::string_view verb, std::string_view path, FileCtx& f, RouteSeen& seen, bool navigation);
void scan_nav_routes(FileCtx& f, RouteSeen& seen);
void scan_server_routes(FileCtx& f, RouteSeen& seen);
struct BaseCounts {
  uint64_t bases = 0, copies = 0;
};
BaseCounts base_url_pass(FileCtx& f);

// ---- Declarations --------------------------------------------------------

// CODE, POSITION and DOC of a declaration whose parent and grandparent
// are given (null nodes above the root); `redacted` is the value of a
// secret-looking name, which the CODE text does not copy.
std::vector<tarv_core::Cell> entity_cells(Node decl, Node parent, Node grandparent, FileCtx& f,
                                          Node redacted = Node());
// The same for a member of `body`, itself a child of `container`.
std::vector<tarv_core::Cell> member_cells(const ClassMember& m, Node body, Node container, FileCtx& f);
std::optional<std::string> decl_name(Node decl, std::string_view src);
void visit_top(FileCtx& f);
void import_rule(Node directive, FileCtx& f);

// ---- Members and top-level functions and variables ----------------------

uint64_t visit_members(Node body, std::string_view qname, const NameSet& members, NodeId owner, FileCtx& f);
NameSet class_member_names(Node body, FileCtx& f);
NameSet container_member_names(Node decl, Node body, FileCtx& f);
void top_level_function(Node sig, Node body, FileCtx& f);
// `top` lists the root's children, the list at `at`.
void top_level_variables(const Kids& top, size_t at, FileCtx& f);

// ---- Calls ----------------------------------------------------------------

void collect_calls_in(Node start, NodeId from, const DartCallScope& scope, FileCtx& f);

// ---- Local and field types ------------------------------------------------

// With `types`, also the classes of the parameters and local variables
// whose declaration names or creates one.
NameSet local_names(Node signature, Node body, std::string_view src, LocalTypes* types = nullptr);
void collect_dart_field_types(Node body, NodeId owner, FileCtx& f);
bool is_dart_class_name(std::string_view text);

}  // namespace tarv_parser_dart
