// Every node kind, token and field name the Dart parser reads must exist in
// the loaded grammar; a grammar upgrade that renames one fails here instead
// of silently producing fewer records.
#include <gtest/gtest.h>

#include "parsers/code/dart/src/vocab.h"
#include "parsers/ts/src/syntax.h"

// TODO(shared): tarv_parser_testing::expect_grammar_contract once it lands.
TEST(DartGrammarContract, NodeKindsTokensAndFieldsResolve) {
  using tarv_ts::Grammar;
  namespace v = tarv_parser_dart::vocab;
  for (auto k : v::kinds) EXPECT_TRUE(tarv_ts::has_kind(Grammar::Dart, k)) << k;
  for (auto t : v::tokens) EXPECT_TRUE(tarv_ts::has_kind(Grammar::Dart, t, false)) << t;
  for (auto f : v::fields) EXPECT_NE(tarv_ts::field_id(Grammar::Dart, f), 0) << f;
}
