// Every node kind, token and field the parser reads exists in the loaded
// grammar.
#include <gtest/gtest.h>

#include "parsers/code/java/src/vocab.h"
#include "parsers/testing/src/grammar_contract.h"

namespace grammar_contract_test {

TEST(GrammarContract, VocabularyResolves) {
  namespace v = tarv_parser_java::vocab;
  tarv_parser_testing::expect_grammar_contract(tarv_ts::Grammar::Java, v::kinds, v::tokens, v::fields);
}

}  // namespace grammar_contract_test
