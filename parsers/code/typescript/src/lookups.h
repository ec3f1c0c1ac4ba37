#pragma once
// What the URL classification reads of one file's tree, kept across the
// client calls of the file so that many calls over one large tree read each
// block, class body and subtree once. Lives no longer than the tree.
#include <absl/container/flat_hash_map.h>

#include "parsers/code/typescript/src/class_values.h"
#include "parsers/code/typescript/src/local_const.h"
#include "parsers/ts/src/syntax.h"

namespace tarv_parser_typescript {

struct UrlLookups {
  ScopeNames scopes;
  ClassMembers members;
  // The first string literal the search of `find_first_string_literal` meets
  // under each node already searched; a null node when there is none.
  absl::flat_hash_map<const void*, tarv_ts::Node> first_literal;
};

}  // namespace tarv_parser_typescript
