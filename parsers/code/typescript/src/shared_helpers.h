#pragma once
// The helpers every step of the TypeScript parser shares: the standard
// cells of a node, the quote stripper, the heritage-name readers and the
// parameter counter.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code-domain/src/file_parse.h"
#include "core/src/cell.h"
#include "parsers/code/typescript/src/acc.h"
#include "parsers/code/typescript/src/class_walk.h"
#include "parsers/code/typescript/src/file_ctx.h"
#include "parsers/ts/src/syntax.h"

namespace tarv_parser_typescript {

using tarv_ts::Node;

// CODE (source from `start`, or the node's own start, to the node's end),
// POSITION over the same span, and DOC when a doc comment stands before
// `node`, which stands at `place` (a top-level statement) or in the body of
// the class `ctx` walks (a member).
std::vector<tarv_core::Cell> build_cells_from(Node node, std::optional<Node> start, Place place,
                                              const FileCtx& file);
std::vector<tarv_core::Cell> build_cells_from(Node member, std::optional<Node> start, const ClassCtx& ctx);

// Trims white space, then removes one pair of matching ', " or ` quotes.
std::string strip_string_quotes(std::string_view text);

// The simple name of a type in a heritage clause, a type argument or a `new`
// expression: the last dotted part, cut before its first '<'.
std::optional<std::string_view> heritage_type_name(Node node, std::string_view source);

// How a heritage clause names its type: `ns.Base` (one plain qualifier) as
// the attribute {ns, Base}, so that a namespace imported from outside the
// repository keeps its base from binding to a namesake; any other name by
// its simple name, as `heritage_type_name` reads it.
std::optional<tarv_code_domain::CallQualifier> heritage_qualifier(Node node, std::string_view source);

// Records the callable's parameter count, keeping the largest seen for `id`.
void record_callable(NodeId id, Node node, Acc& acc);

}  // namespace tarv_parser_typescript
