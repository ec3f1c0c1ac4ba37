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

NodeKindId swift_type_kind(Node decl);
bool is_file_private(Node decl, std::string_view src);
bool is_extension(Node decl);
std::vector<tarv_core::Cell> entity_cells(Node decl, const FileCtx& f);
// Pushes `id` with its cells, or merges the cells into the first node of
// that id (appended for an extension, else put in front).
void push_or_merge(FileCtx& f, NodeId id, std::vector<tarv_core::Cell> cells, bool first, bool append);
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

}  // namespace tarv_parser_swift
