#pragma once
// Parses a Go snippet and finds nodes in it for the unit tests.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "parsers/code/go/src/go_syntax.h"

namespace tarv_parser_go::testing {

struct Parsed {
  std::string src;
  tarv_ts::Tree tree;

  explicit Parsed(std::string s) : src(std::move(s)) {
    tarv_ts::Parser p(tarv_ts::Grammar::Go);
    auto t = p.parse(src);
    EXPECT_TRUE(t.has_value());
    tree = std::move(*t);
  }
  Node root() const { return tree.root(); }
  // The nth node (pre-order, from 0) of `kind`, or a null node.
  Node find(std::string_view kind, int nth = 0) const {
    Node found;
    tarv_ts::walk_preorder(root(), [&](Node n) {
      if (!found.is_null()) return false;
      if (n.kind() == kind && nth-- == 0) found = n;
      return true;
    });
    return found;
  }
};

}  // namespace tarv_parser_go::testing

