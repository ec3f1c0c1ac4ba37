#pragma once
// The steps of the Clojure parser, grouped by the source file that holds
// them, in the order `parse_file` runs them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/cell.h"
#include "parsers/code/clojure/src/file_ctx.h"

namespace tarv_parser_clojure {

// ---- forms.cpp -------------------------------------------------------------
// The text a symbol is written with: its namespace and name, without any
// metadata attached to it (^:private f reads f).
std::string_view sym_text(Syn sym, std::string_view source);
// The first and second `sym_lit` among a list's named children.
std::optional<std::string_view> first_symbol(Syn list, std::string_view source);
std::optional<std::string_view> second_symbol(Syn list, std::string_view source);
struct HeadSym {
  std::string_view name;
  std::optional<std::string_view> ns;
};
// The list's first `value` child, when it is a symbol.
std::optional<HeadSym> head_sym(Syn list, std::string_view source);
// The list's children in the field `value`, in order.
tarv_ts::Kids values(Syn list);
// The text between the quotes of a quoted string literal.
std::optional<std::string_view> str_content(Syn node, std::string_view source);

void visit_top(Syn root, const FileCtx& f, ClojureParseState& st);
void collect_require(Syn list, const FileCtx& f, ClojureParseState& st);
void record_alias(Syn vector, const FileCtx& f, ClojureParseState& st);
// CODE, POSITION and DOC: the docstring, else the comment above the form.
std::vector<tarv_core::Cell> entity_cells(Syn node, Syn root, const FileCtx& f, std::optional<std::string> docstring);
void collect_calls(Syn form, NodeId caller, ClojureParseState& st, std::string_view source);

// ---- docstrings.cpp --------------------------------------------------------
// 0: def, 1: defn / defn- / defmacro, 2: defprotocol, 3: ns.
enum class DocMode { Def = 0, Defn = 1, Protocol = 2, Ns = 3 };
std::optional<std::string> form_docstring(Syn form, std::string_view source, DocMode mode);
std::optional<std::string_view> map_doc(Syn map, std::string_view source);
// The namespace docstring onto the MODULE node.
void attach_ns_docstring(Syn ns_form, const FileCtx& f, ClojureParseState& st);

// ---- routes.cpp ------------------------------------------------------------
void emit_clojure_route(std::string_view verb, std::string_view raw_path, const FileCtx& f, ClojureParseState& st);
// Compojure verb macros and reitit route data, from the raw text.
void scan_routes(const FileCtx& f, ClojureParseState& st);

// ---- clients.cpp -----------------------------------------------------------
struct UrlTemplate {
  std::string text;
  bool templated = false;
};
std::optional<std::string> clj_http_verb(std::string_view name);
UrlTemplate str_concat(Syn list, std::string_view source);
UrlTemplate format_template(std::string_view text);
void collect_clients(Syn form, NodeId caller, const FileCtx& f, ClojureParseState& st);

}  // namespace tarv_parser_clojure
