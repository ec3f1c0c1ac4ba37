#pragma once
// The passes of the Solidity parser, in the order parse.cpp reaches them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/cell.h"
#include "parsers/code/solidity/src/file_ctx.h"

namespace tarv_parser_solidity {

// ---- Imports ---------------------------------------------------------------

// The path an import directive names: its quoted source, without quotes.
std::string import_path(Node directive, std::string_view src);

// ---- Declarations ------------------------------------------------------------

void visit_contract(Node decl, Place place, NodeId parent, NodeKindId kind, FileCtx& f);
void visit_struct_decl(Node decl, Place place, std::string_view parent_qname, NodeId parent, FileCtx& f);
void visit_enum(Node decl, Place place, std::string_view parent_qname, NodeId parent, FileCtx& f);

// ---- Function bodies ----------------------------------------------------------

// The call sites of a function body and an EVENT_FLOWS edge per `emit`;
// `in_library` when the body's function belongs to a library.
void collect_calls_and_emits(Node body, NodeId from, std::string_view contract_qname, bool in_library, FileCtx& f);
// An `expression` wrapper with exactly one named child stands for that child.
Node unwrap(Node n);

// ---- Entity cells and NatSpec ---------------------------------------------------

// CODE, POSITION, DOC and, when the node carries NatSpec tags, DOC_TAGS.
std::vector<tarv_core::Cell> entity_cells(Node decl, Place place, FileCtx& f, Node redacted_value = Node());
bool is_natspec_comment(std::string_view text);
// Whether `comment`, a comment's text within `src` before the declaration at
// `place`, is written for that declaration: it does not stand before the
// previous declaration's end. The shared doc lookup reads through a modifier
// as if it were an annotation, so the modifier's doc would become the doc of
// the declaration after it; this keeps it out. (A comment that ends the
// previous declaration's line the shared lookup leaves out itself.)
bool is_own_comment(const Place& place, std::string_view comment, std::string_view src);

// One NatSpec tag as the DOC_TAGS cell records it; `name` only when the tag
// binds a parameter or return value the declaration really has.
struct NatspecTagOut {
  std::string tag;
  std::optional<std::string> name;
  std::string text;
};
// {"style":"natspec","tags":[{"tag":..,"name":..,"text":..},..]}
std::string natspec_json(const std::vector<NatspecTagOut>& tags);

}  // namespace tarv_parser_solidity
