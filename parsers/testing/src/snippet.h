#pragma once
// A parsed snippet for tests of syntax readers: the text, its tree, and a
// pre-order search for the n-th node of a kind.
#include <string>
#include <string_view>

#include "parsers/ts/src/syntax.h"

namespace tarv_parser_testing {

struct Snippet {
  std::string src;
  tarv_ts::Tree tree;

  Snippet(tarv_ts::Grammar grammar, std::string text);

  tarv_ts::Node root() const { return tree.root(); }
  // The n-th node (0-based, pre-order) of `kind`, optionally also with exactly
  // this text; a null node when there is none.
  tarv_ts::Node find(std::string_view kind, size_t n = 0, std::string_view text = {}) const;
};

}  // namespace tarv_parser_testing
