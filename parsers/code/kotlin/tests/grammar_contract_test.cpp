// Every node kind, token and field the Kotlin parser reads exists in the
// loaded grammar.
#include <gtest/gtest.h>

#include "parsers/code/kotlin/src/vocab.h"
#include "parsers/ts/src/syntax.h"

TEST(KotlinGrammarContract, VocabularyResolves) {
  using tarv_ts::Grammar;
  namespace v = tarv_parser_kotlin::vocab;
  for (auto k : v::kinds) EXPECT_TRUE(tarv_ts::has_kind(Grammar::Kotlin, k)) << k;
  for (auto t : v::tokens) EXPECT_TRUE(tarv_ts::has_kind(Grammar::Kotlin, t, false)) << t;
  for (auto f : v::fields) EXPECT_NE(tarv_ts::field_id(Grammar::Kotlin, f), 0) << f;
}
