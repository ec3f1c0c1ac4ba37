// Every node kind, token and field name the Python parser reads exists in
// the loaded grammar.
#include "parsers/testing/src/grammar_contract.h"

#include <gtest/gtest.h>

#include "parsers/code/python/src/vocab.h"

namespace grammar_contract_test {

namespace {

namespace vocab = tarv_parser_python::vocab;

TEST(PyGrammarContract, NodeKindsTokensAndFieldsResolve) {
  tarv_parser_testing::expect_grammar_contract(tarv_ts::Grammar::Python, vocab::kinds, vocab::tokens, vocab::fields);
}

}  // namespace

}  // namespace grammar_contract_test
