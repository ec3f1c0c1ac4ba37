#include "parsers/testing/src/snippet.h"

#include <gtest/gtest.h>

namespace tarv_parser_testing {

Snippet::Snippet(tarv_ts::Grammar grammar, std::string text) : src(std::move(text)) {
  tarv_ts::Parser parser(grammar);
  auto t = parser.parse(src);
  if (t) {
    tree = std::move(*t);
  } else {
    ADD_FAILURE() << "no tree for the snippet";
  }
}

tarv_ts::Node Snippet::find(std::string_view kind, size_t n, std::string_view text) const {
  tarv_ts::Node found;
  if (!tree) return found;
  tarv_ts::walk_preorder(root(), [&](tarv_ts::Node x) {
    if (!found.is_null()) return false;
    if (x.kind() == kind && (text.empty() || x.text(src) == text)) {
      if (n == 0) {
        found = x;
        return false;
      }
      --n;
    }
    return true;
  });
  return found;
}

}  // namespace tarv_parser_testing
