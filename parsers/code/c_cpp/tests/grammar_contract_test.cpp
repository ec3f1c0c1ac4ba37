// Every node kind, token and field name the C and C++ parser reads must exist
// in the grammar that produces the trees it reads.
#include <gtest/gtest.h>

#include "parsers/code/c_cpp/src/vocab.h"
#include "parsers/testing/src/grammar_contract.h"

namespace grammar_contract_test {

TEST(CCppGrammarContract, NodeKindsTokensAndFieldsResolve) {
  namespace v = tarv_parser_c_cpp::vocab;
  tarv_parser_testing::expect_grammar_contract(tarv_ts::Grammar::Cpp, v::kinds, v::tokens, v::fields);
  tarv_parser_testing::expect_grammar_contract(tarv_ts::Grammar::C, v::c_kinds, {}, v::fields);
}

}  // namespace grammar_contract_test
