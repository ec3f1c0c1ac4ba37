#pragma once
// The parser's steps, in the order parse.cpp runs them, and the operations
// they share (one source file per concern).
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "parsers/code/rust/src/file_ctx.h"

namespace tarv_parser_rust {

// ---- Items (items.cpp) ----------------------------------------------------------

// The items of the file and of its inline modules, with the bodies of their
// functions and methods (local types, calls, client endpoints).
void visit_items(Node root, const ItemScope& file_scope, const FileCtx& f, ParseAcc& acc);
// The text after the last "::", with generic arguments left out.
std::string last_path_segment(std::string_view text);
// A type name that can type a receiver, or nothing (lower-case names,
// containers, `Self` outside an impl).
std::optional<std::string> type_named(std::string_view name, const std::optional<std::string>& self_type);
std::optional<std::string> rust_type_name(Node type, std::string_view src, const std::optional<std::string>& self_type);

// ---- Use trees (uses.cpp) --------------------------------------------------------

// One ImportStmt per leaf of the use tree at `node`.
void walk_use_tree(Node node, std::string_view prefix, std::string_view from_module, const FileCtx& f, ParseAcc& acc);

// ---- Calls (calls.cpp) -----------------------------------------------------------

void collect_calls_in(Node body, NodeId owner, std::string_view owner_qname, const FileCtx& f, ParseAcc& acc);
// (path, name) of `Type::Variant`-like paths: both parts start upper case.
std::optional<std::pair<std::string, std::string>> variant_path(Node node, std::string_view src);
size_t scan_token_tree(Node tree, NodeId owner, bool matches_like, int depth, const FileCtx& f, ParseAcc& acc);

// ---- Local types (locals.cpp) ------------------------------------------------------

void collect_local_types(Node fn, Node body, NodeId owner, const std::optional<std::string>& self_type,
                         const FileCtx& f, ParseAcc& acc);

// ---- Routes and clients (routes.cpp, clients.cpp) ------------------------------------

// The route of a `#[get("/x")]` attribute, HANDLED_BY `handler`.
void attribute_route(Node attr, NodeId handler, const FileCtx& f, ParseAcc& acc);
// The ".route(" scan, then the ".at(" and "Router::with_path(" anchor scans.
void scan_routes(const FileCtx& f, ParseAcc& acc);
size_t collect_client_endpoints_in(Node body, NodeId owner, const FileCtx& f, ParseAcc& acc);
std::string expand_format_holes(std::string_view tmpl);

}  // namespace tarv_parser_rust
