#pragma once
// The steps of the Ruby parser and the helpers they share, grouped by the
// source file that defines them, in the order parse.cpp runs them.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/cell.h"
#include "parsers/code/ruby/src/file_ctx.h"

namespace tarv_parser_ruby {

// ---- Declarations and requires (declarations.cpp) ------------------------

// The declarations under a program, class body or module body, nested
// bodies included (walked with a stack).
void visit_body(Node body, std::string_view parent_qname, NodeId parent, FileCtx& f);
// `doc_at` is the node whose leading comments document the declaration:
// the declaration itself, or the call it is written as an argument of
// (`private def x`); `parent_node` and `grandparent` are `doc_at`'s.
void visit_method(Node decl, Node doc_at, Node parent_node, Node grandparent, NodeId parent, FileCtx& f);
std::vector<tarv_core::Cell> entity_cells(Node decl, Node doc_at, Node parent, Node grandparent, FileCtx& f);

// ---- Calls and instance-variable types (calls.cpp) -----------------------

// `assigned`: the call is the target of an assignment (`self.name = x`), so
// Ruby calls the writer `name=`.
void collect_call(Node call, NodeId from, bool ivar_receivers, bool assigned, FileCtx& f);
std::optional<std::string> ruby_new_type(Node n, std::string_view src);
// The class of a new object as written, a path whole (`Arel::SelectManager`,
// `::Thin::Server`), where `ruby_new_type` finds one: the build takes its
// last name only where the path names the classes of that name, since it is
// often a class outside the repository that a namesake inside it would
// stand in for. Instance variables and locals are typed so.
std::optional<std::string> new_type_path(Node n, std::string_view src);
// The nodes of a method body its three passes read, in the order of one
// depth-first walk (later siblings first) that does not enter nested
// classes, modules or methods: every call, and the assignments outside
// `class << self` blocks; and, sorted, the byte spans of the calls that are
// assignment targets (`self.name = x`, `a, self.name = x, y`).
struct BodyNodes {
  std::vector<Node> calls;
  std::vector<Node> assignments;
  std::vector<std::pair<uint32_t, uint32_t>> assigned_calls;
};
BodyNodes body_nodes(Node body);
// The passes of a method body: calls and queries, client calls (clients.cpp),
// local types and, for instance methods of a class, instance-variable types.
void walk_calls(const BodyNodes& body, NodeId from, bool ivar_receivers, FileCtx& f);
void walk_field_types(Node decl, const BodyNodes& body, NodeId class_id, FileCtx& f);
// The types of a method's locals that are given a new object, `c =
// Client.new` or a parameter defaulting to one, and nothing else: the class
// as written, `Api::Client` for `Api::Client.new`.
void walk_local_types(Node decl, const BodyNodes& body, NodeId scope, FileCtx& f);
void flush_field_types(FileCtx& f);

// ---- Routes (routes.cpp) -------------------------------------------------

void walk_rails(FileCtx& f);
void walk_sinatra(FileCtx& f);
std::optional<std::pair<std::string, std::string>> parse_handler(std::string_view handler);
std::string scope_literal(Node n, std::string_view src);
std::string_view string_inner(Node n, std::string_view src);
bool call_has_block(Node call);

// ---- ActiveRecord and HTTP clients (data_access.cpp, clients.cpp) --------

void model_class(Node decl, std::string_view name, NodeId class_id, FileCtx& f);
void query_site(Node call, NodeId from, FileCtx& f);
void walk_clients(const BodyNodes& body, NodeId from, FileCtx& f);
std::optional<std::string> plain_string_literal(Node n, std::string_view src);
// A `string` or a `chained_string` of adjacent literals, which
// `ruby_string_path` reads as one text.
Node first_string_descendant(Node n, int depth);
std::pair<std::string, bool> ruby_string_path(Node str, std::string_view src);

// The text written for an interpolated part of a URL.
inline constexpr std::string_view kPlaceholder = "${\u2026}";

}  // namespace tarv_parser_ruby
