// The TypeScript parser's vocabulary resolves in the grammar it is built with.
#include <gtest/gtest.h>

#include "parsers/code/typescript/src/vocab.h"
#include "parsers/testing/src/grammar_contract.h"
#include "parsers/ts/src/syntax.h"

namespace {

using tarv_ts::Grammar;

TEST(GrammarContract, KindsTokensAndFieldsResolve) {
  namespace vocab = tarv_parser_typescript::vocab;
  tarv_parser_testing::expect_grammar_contract(Grammar::TypeScript, vocab::kinds, vocab::tokens, vocab::fields);
  // The plain dialect has no JSX; a class expression is called "class".
  EXPECT_FALSE(tarv_ts::has_kind(Grammar::TypeScript, "jsx_element", true));
  EXPECT_FALSE(tarv_ts::has_kind(Grammar::TypeScript, "class_expression", true));
}

}  // namespace
