// Every node kind, token and field name the Swift parser reads must exist in
// the loaded grammar.
#include <gtest/gtest.h>

#include "parsers/code/swift/src/vocab.h"
#include "parsers/testing/src/grammar_contract.h"

namespace grammar_contract_test {

TEST(SwiftGrammarContract, NodeKindsTokensAndFieldsResolve) {
  namespace v = tarv_parser_swift::vocab;
  tarv_parser_testing::expect_grammar_contract(tarv_ts::Grammar::Swift, v::kinds, v::tokens, v::fields);
}

}  // namespace grammar_contract_test
