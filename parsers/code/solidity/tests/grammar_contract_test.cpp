// Every node kind, token and field name the Solidity parser reads must exist
// in the loaded grammar.
#include <gtest/gtest.h>

#include "parsers/code/solidity/src/vocab.h"
#include "parsers/testing/src/grammar_contract.h"

namespace grammar_contract_test {

TEST(SolidityGrammarContract, NodeKindsTokensAndFieldsResolve) {
  namespace v = tarv_parser_solidity::vocab;
  tarv_parser_testing::expect_grammar_contract(tarv_ts::Grammar::Solidity, v::kinds, v::tokens, v::fields);
}

}  // namespace grammar_contract_test
