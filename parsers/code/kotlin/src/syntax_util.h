#pragma once
// Small readers over the Kotlin syntax tree, beside the common child and text
// helpers of the tree-sitter layer.
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "code-domain/src/file_parse.h"
#include "core/src/unicode.h"
#include "parsers/ts/src/syntax.h"

namespace tarv_parser_kotlin {

using tarv_ts::has_token;
using tarv_ts::named_children;
using tarv_ts::row_of;
using tarv_ts::text_of;

// The first named child whose kind is one of `kinds`.
inline tarv_ts::Node named_child_of_kind(tarv_ts::Node n, std::initializer_list<std::string_view> kinds) {
  if (!n) return {};
  for (tarv_ts::Node ch : tarv_ts::named_children(n)) {
    for (auto k : kinds)
      if (ch.kind() == k) return ch;
  }
  return {};
}

// Pre-order over the named nodes under `root` (root included), in document
// order, on the shared cursor walk: `visit(node, named parent, depth)`
// returns whether to descend. The parent of the root is a null node.
template <typename Visit>
void walk_named(tarv_ts::Node root, Visit&& visit) {
  struct Anc {
    uint32_t depth;
    tarv_ts::Node node;
  };
  std::vector<Anc> anc;
  tarv_ts::walk_preorder(root, [&](tarv_ts::Node n, uint32_t depth) {
    if (!n.is_named()) return false;
    while (!anc.empty() && anc.back().depth >= depth) anc.pop_back();
    bool descend = visit(n, anc.empty() ? tarv_ts::Node() : anc.back().node, depth);
    if (descend) anc.push_back({depth, n});
    return descend;
  });
}

inline uintptr_t syn_id(tarv_ts::Node n) { return reinterpret_cast<uintptr_t>(n.raw().id); }

inline std::string_view trim_ws(std::string_view s) { return tarv_core::unicode::trim(s); }

}  // namespace tarv_parser_kotlin
