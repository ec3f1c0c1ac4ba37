// The Go parser's vocabulary resolves in the grammar it is built with.
#include <gtest/gtest.h>

#include "parsers/code/go/src/vocab.h"
#include "parsers/testing/src/grammar_contract.h"

namespace grammar_contract_test {

TEST(GoGrammarContract, NodeKindsTokensAndFieldsResolve) {
  namespace vocab = tarv_parser_go::vocab;
  tarv_parser_testing::expect_grammar_contract(tarv_ts::Grammar::Go, vocab::kinds, vocab::tokens, vocab::fields);
}

}  // namespace grammar_contract_test
