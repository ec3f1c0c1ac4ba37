#pragma once
// What one call of the TypeScript parser was given, read by every step: the
// text and its names, the module node, the tree's root and the file's doc
// index. The records the steps produce gather in the accumulator (`Acc`).
#include <string_view>

#include "doc/src/doc_index.h"
#include "parsers/code/typescript/src/acc.h"
#include "parsers/ts/src/syntax.h"

namespace tarv_parser_typescript {

using tarv_ts::Node;

struct FileCtx {
  std::string_view source;
  std::string_view path;
  std::string_view module_qname;
  NodeId module_id;
  RepoId repo;
  Node root;
  tarv_doc::DocIndex* docs = nullptr;  // leading doc comments, per file
};

// Where a declaration stands: its parent and grandparent (null nodes above
// the root). Walks pass it down, since a syntax node finds its parent only
// by a walk from the root; the doc lookup needs both.
struct Place {
  Node parent;
  Node grandparent;
};

}  // namespace tarv_parser_typescript
