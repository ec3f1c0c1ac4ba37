// Every node kind, token and field name the Python parser reads exists in
// the loaded grammar.
#include <gtest/gtest.h>

#include "parsers/code/python/src/vocab.h"
#include "parsers/ts/src/syntax.h"

namespace {

using tarv_ts::Grammar;
namespace vocab = tarv_parser_python::vocab;

// TODO(shared): tarv_parser_testing::expect_grammar_contract.
TEST(PyGrammarContract, NodeKindsTokensAndFieldsResolve) {
  for (auto k : vocab::kinds) EXPECT_TRUE(tarv_ts::has_kind(Grammar::Python, k)) << k;
  for (auto t : vocab::tokens) EXPECT_TRUE(tarv_ts::has_kind(Grammar::Python, t, false)) << t;
  for (auto f : vocab::fields) EXPECT_NE(tarv_ts::field_id(Grammar::Python, f), 0) << f;
}

}  // namespace
