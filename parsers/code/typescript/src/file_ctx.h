#pragma once
// What one call of the TypeScript parser was given, read by every step: the
// text and its names, the module node, the tree's root and the file's doc
// index. The records the steps produce gather in the accumulator (`Acc`).
#include <string_view>

#include "parsers/code/typescript/src/acc.h"
#include "parsers/kit/src/file_ctx.h"
#include "parsers/ts/src/syntax.h"

namespace tarv_parser_typescript {

using tarv_ts::Node;

using tarv_parser_kit::FileCtx;

// Where a declaration stands: its parent and grandparent (null nodes above
// the root). Walks pass it down, since a syntax node finds its parent only
// by a walk from the root; the doc lookup needs both.
struct Place {
  Node parent;
  Node grandparent;
};

}  // namespace tarv_parser_typescript
