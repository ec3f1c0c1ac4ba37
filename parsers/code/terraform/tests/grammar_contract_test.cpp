// Every node kind, token and field name the Terraform parser reads must
// exist in the loaded grammar.
#include <gtest/gtest.h>

#include "parsers/code/terraform/src/vocab.h"
#include "parsers/testing/src/grammar_contract.h"

namespace grammar_contract_test {

TEST(TerraformGrammarContract, NodeKindsTokensAndFieldsResolve) {
  namespace v = tarv_parser_terraform::vocab;
  tarv_parser_testing::expect_grammar_contract(tarv_ts::Grammar::Hcl, v::kinds, v::tokens, v::fields);
}

}  // namespace grammar_contract_test
