// Every node kind, token and field the Java parser reads exists in the
// loaded grammar.
#include <gtest/gtest.h>

#include "parsers/code/java/src/vocab.h"
#include "parsers/ts/src/syntax.h"

TEST(JavaGrammarContract, VocabularyResolves) {
  using tarv_ts::Grammar;
  namespace v = tarv_parser_java::vocab;
  for (auto k : v::kinds) EXPECT_TRUE(tarv_ts::has_kind(Grammar::Java, k)) << k;
  for (auto t : v::tokens) EXPECT_TRUE(tarv_ts::has_kind(Grammar::Java, t, false)) << t;
  for (auto f : v::fields) EXPECT_NE(tarv_ts::field_id(Grammar::Java, f), 0) << f;
}
