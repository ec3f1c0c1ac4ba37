// Every node kind, token and field name the Swift parser reads must exist in
// the loaded grammar; a grammar upgrade that renames one fails here instead
// of silently producing fewer records.
#include <gtest/gtest.h>

#include "parsers/code/swift/src/vocab.h"
#include "parsers/ts/src/syntax.h"

// TODO(shared): tarv_parser_testing::expect_grammar_contract once it lands.
TEST(SwiftGrammarContract, NodeKindsTokensAndFieldsResolve) {
  using tarv_ts::Grammar;
  namespace v = tarv_parser_swift::vocab;
  for (auto k : v::kinds) EXPECT_TRUE(tarv_ts::has_kind(Grammar::Swift, k)) << k;
  for (auto t : v::tokens) EXPECT_TRUE(tarv_ts::has_kind(Grammar::Swift, t, false)) << t;
  for (auto f : v::fields) EXPECT_NE(tarv_ts::field_id(Grammar::Swift, f), 0) << f;
}
