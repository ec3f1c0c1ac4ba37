// Every node kind, token and field name the PHP parser reads must exist in
// the loaded grammar.
#include <gtest/gtest.h>

#include "parsers/code/php/src/vocab.h"
#include "parsers/testing/src/grammar_contract.h"

namespace grammar_contract_test {

TEST(PhpGrammarContract, NodeKindsTokensAndFieldsResolve) {
  namespace v = tarv_parser_php::vocab;
  tarv_parser_testing::expect_grammar_contract(tarv_ts::Grammar::Php, v::kinds, v::tokens, v::fields);
}

}  // namespace grammar_contract_test
