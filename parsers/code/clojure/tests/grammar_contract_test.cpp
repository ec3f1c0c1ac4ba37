// Every node kind and field the parser reads exists in the loaded grammar.
#include <gtest/gtest.h>

#include "parsers/code/clojure/src/vocab.h"
#include "parsers/testing/src/grammar_contract.h"

namespace grammar_contract_test {

TEST(ClojureGrammarContract, VocabularyResolves) {
  namespace v = tarv_parser_clojure::vocab;
  tarv_parser_testing::expect_grammar_contract(tarv_ts::Grammar::Clojure, v::kinds, v::tokens, v::fields);
}

}  // namespace grammar_contract_test
