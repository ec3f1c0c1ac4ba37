// Every node kind, token and field name the Rust parser reads must exist in
// the loaded grammar.
#include <gtest/gtest.h>

#include "parsers/code/rust/src/vocab.h"
#include "parsers/testing/src/grammar_contract.h"

namespace grammar_contract_test {

TEST(RustGrammarContract, NodeKindsTokensAndFieldsResolve) {
  namespace v = tarv_parser_rust::vocab;
  tarv_parser_testing::expect_grammar_contract(tarv_ts::Grammar::Rust, v::kinds, v::tokens, v::fields);
}

}  // namespace grammar_contract_test
