// Every node kind, token and field name the Dart parser reads must exist in
// the loaded grammar.
#include <gtest/gtest.h>

#include "parsers/code/dart/src/vocab.h"
#include "parsers/testing/src/grammar_contract.h"

namespace grammar_contract_test {

TEST(DartGrammarContract, NodeKindsTokensAndFieldsResolve) {
  namespace v = tarv_parser_dart::vocab;
  tarv_parser_testing::expect_grammar_contract(tarv_ts::Grammar::Dart, v::kinds, v::tokens, v::fields);
}

}  // namespace grammar_contract_test
