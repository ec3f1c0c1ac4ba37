#pragma once
// The steps of the Swift parser and the helpers they share across files.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/cell.h"
#include "parsers/code/swift/src/file_ctx.h"

namespace tarv_parser_swift {

// ---- Types ---------------------------------------------------------------

// A scope and a name joined with "::"; the name alone in the empty scope.
std::string join(std::string_view scope, std::string_view name);
NodeKindId swift_type_kind(Node decl);
bool is_file_private(Node decl, std::string_view src);
bool is_extension(Node decl);
// The type an extension extends, its type names joined by "::" and its
// generic arguments left out: Array<Int> is Array, Outer.Inner is
// Outer::Inner. Other shapes ([Int]) read as written.
std::string extended_name(Node decl, std::string_view src);
// CODE, POSITION and DOC of a declaration whose parent and grandparent are
// given (null nodes above the root).
std::vector<tarv_core::Cell> entity_cells(Node decl, Node parent, Node grandparent, FileCtx& f);
// Pushes `id` with its cells, or merges the cells into the first node of
// that id (appended for an extension, else put in front).
void push_or_merge(FileCtx& f, NodeId id, std::vector<tarv_core::Cell> cells, bool first, bool append);
// Puts the cells `push_or_merge` kept for the front of their nodes there,
// the latest declaration first.
void place_front_cells(FileCtx& f);
bool visit_type(Node decl, std::string_view scope, NodeId parent, NodeKindId kind, FileCtx& f);

// ---- Members -------------------------------------------------------------

NodeId visit_member(Node decl, std::string_view name, Node body, const Owner& owner, FileCtx& f);
void method_rule(Node decl, const Owner& owner, FileCtx& f);
void property_rule(Node decl, const Owner& owner, FileCtx& f);
std::optional<std::string> simple_type_name(Node type, std::string_view src);

// ---- Calls and client endpoints --------------------------------------------

void collect_calls_in(Node body, NodeId from, FileCtx& f);
void collect_client_endpoints_in(Node body, NodeId from, FileCtx& f);
Node infix_rhs(Node n);
std::pair<std::string, bool> swift_string_path(Node literal, std::string_view src);
Node first_descendant_of_kind(Node n);

// ---- Server routes -----------------------------------------------------------

void scan_routes(FileCtx& f);

// Where the argument text of a verb call ends: `find(from)`, `from` being
// just after its "(", is the offset of the ")" that brings the depth back
// to 0 (strings skipped), or npos when the source ends first. What the
// scans that run off the end learn is kept, so a text full of unclosed
// calls is not scanned to its end once per call.
class ArgumentEnds {
 public:
  explicit ArgumentEnds(std::string_view src) : src_(src) {}
  size_t find(size_t from);

 private:
  std::string_view src_;
  // Per offset and state (outside a string, inside one): 0 when unknown,
  // else 2 minus the lowest depth a scan standing there still reaches,
  // relative to its depth there.
  std::vector<int32_t> lowest_;
  std::vector<uint32_t> steps_;  // offset << 1 | inside a string, of the scan under way
};

}  // namespace tarv_parser_swift
