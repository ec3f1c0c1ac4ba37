#pragma once
// The steps of the Elixir parser, grouped by the source file that holds
// them, in the order `parse_file` runs them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/cell.h"
#include "parsers/code/elixir/src/file_ctx.h"

namespace tarv_parser_elixir {

// ---- declarations.cpp ------------------------------------------------------
Syn find_args(Syn call);
Syn do_block_of(Syn call);
// The value of the first `key: value` keyword among the arguments whose
// value is of `kind`, or a null node.
Syn keyword_value(Syn arguments, std::string_view key, std::string_view kind, std::string_view source);
std::string_view first_arg_text(Syn arguments, std::string_view source);
std::string_view extract_def_name(Syn arguments, std::string_view source);
// One top-level or module-body statement. Nested modules are walked with an
// explicit stack, so the nesting depth of the input never reaches the
// thread's stack.
void visit_node(Syn node, const Place& at, const FileCtx& f, ElixirParseState& st);
void visit_def(Syn call, const Place& at, const DocChoice& doc, const FileCtx& f, ElixirParseState& st);
void visit_defstruct(Syn call, const Place& at, const FileCtx& f, ElixirParseState& st);
void visit_defprotocol(Syn call, const Place& at, const FileCtx& f, ElixirParseState& st);

// ---- docs.cpp --------------------------------------------------------------
enum class DocAttr { Doc, Moduledoc };
struct DocAttrValue {
  DocAttr attr;
  DocChoice choice;  // Text or Hidden
};
// The operand call of an `@name ...` attribute.
std::optional<Syn> attribute_call(Syn node);
std::optional<DocAttrValue> doc_attr_text(Syn node, std::string_view source);
std::string quoted_text(Syn node, std::string_view source);
std::string clean_doc(std::string_view text);
DocChoice moduledoc_choice(Syn do_block, std::string_view source);
std::vector<tarv_core::Cell> entity_cells_with_doc(Syn node, const Place& at, const DocChoice& doc,
                                                   const FileCtx& f);
// Counts a module or protocol doc choice.
void count_moduledoc(const DocChoice& doc, ElixirParseState& st);

// ---- routes.cpp ------------------------------------------------------------
std::optional<std::string_view> first_quoted(std::string_view text);
void emit_phoenix_route(std::string_view verb, std::string_view path, std::optional<std::string_view> action,
                        uint32_t line, const FileCtx& f, ElixirParseState& st);
// Phoenix router words over the raw text.
void scan_phoenix_routes(const FileCtx& f, ElixirParseState& st);

// ---- clients.cpp -----------------------------------------------------------
struct StringText {
  std::string text;
  bool interpolated = false;
};
std::optional<std::string> http_verb(std::string_view text);
StringText string_text(Syn string, std::string_view source);
std::optional<StringText> first_string_arg(Syn arguments, std::string_view source);
// Req, Tesla, Finch and HTTPoison calls anywhere under a `def` call.
void collect_clients(Syn def_call, NodeId caller, const FileCtx& f, ElixirParseState& st);

}  // namespace tarv_parser_elixir
