// Every node kind, token and field the parser reads exists in the loaded
// grammar.
#include <gtest/gtest.h>

#include "parsers/code/scala/src/vocab.h"
#include "parsers/testing/src/grammar_contract.h"

namespace grammar_contract_test {

TEST(ScalaGrammarContract, VocabularyResolves) {
  namespace v = tarv_parser_scala::vocab;
  tarv_parser_testing::expect_grammar_contract(tarv_ts::Grammar::Scala, v::kinds, v::tokens, v::fields);
}

}  // namespace grammar_contract_test
