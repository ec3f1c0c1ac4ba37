// Every node kind, token and field name the Ruby parser reads must exist in
// the loaded grammar.
#include <gtest/gtest.h>

#include "parsers/code/ruby/src/vocab.h"
#include "parsers/testing/src/grammar_contract.h"

namespace grammar_contract_test {

TEST(RubyGrammarContract, NodeKindsTokensAndFieldsResolve) {
  namespace v = tarv_parser_ruby::vocab;
  tarv_parser_testing::expect_grammar_contract(tarv_ts::Grammar::Ruby, v::kinds, v::tokens, v::fields);
}

}  // namespace grammar_contract_test
