// Every node kind, token and field name the C# parser reads must exist in
// the loaded grammar.
#include <gtest/gtest.h>

#include "parsers/code/csharp/src/vocab.h"
#include "parsers/testing/src/grammar_contract.h"

namespace grammar_contract_test {

TEST(CsharpGrammarContract, NodeKindsTokensAndFieldsResolve) {
  namespace v = tarv_parser_csharp::vocab;
  tarv_parser_testing::expect_grammar_contract(tarv_ts::Grammar::CSharp, v::kinds, v::tokens, v::fields);
}

}  // namespace grammar_contract_test
