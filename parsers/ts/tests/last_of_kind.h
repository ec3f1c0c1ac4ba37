#pragma once
// Test helper: the last node of a kind met in a preorder walk.
#include <string_view>

#include "parsers/ts/src/syntax.h"

namespace tarv_ts::test_nodes {

// The last node of `kind` under `root` in preorder, or a null node.
inline Node last_of_kind(Node root, std::string_view kind) {
  Node found;
  walk_preorder(root, [&](Node n) {
    if (n.kind() == kind) found = n;
    return true;
  });
  return found;
}

}  // namespace tarv_ts::test_nodes
