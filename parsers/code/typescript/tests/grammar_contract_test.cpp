// The TypeScript parser's vocabulary resolves in both dialects it reads files
// with: the plain grammar and the TSX grammar of .tsx and .jsx files.
#include <gtest/gtest.h>

#include "parsers/code/typescript/src/parse.h"
#include "parsers/code/typescript/src/vocab.h"
#include "parsers/testing/src/grammar_contract.h"
#include "parsers/ts/src/syntax.h"

namespace grammar_contract_test {

namespace {

using tarv_ts::Grammar;

TEST(GrammarContract, KindsTokensAndFieldsResolve) {
  namespace vocab = tarv_parser_typescript::vocab;
  for (Grammar g : {Grammar::TypeScript, Grammar::Tsx}) {
    SCOPED_TRACE(tarv_ts::grammar_name(g));
    tarv_parser_testing::expect_grammar_contract(g, vocab::kinds, vocab::tokens, vocab::fields);
    // A class expression is called "class" in both.
    EXPECT_FALSE(tarv_ts::has_kind(g, "class_expression", true));
  }
  // Only the TSX dialect reads JSX.
  EXPECT_FALSE(tarv_ts::has_kind(Grammar::TypeScript, "jsx_element", true));
  EXPECT_TRUE(tarv_ts::has_kind(Grammar::Tsx, "jsx_element", true));
}

TEST(GrammarContract, JsxFilesReadWithTheTsxDialect) {
  using tarv_parser_typescript::grammar_for;
  for (const char* path : {"App.tsx", "src/App.jsx", "src/App.TSX"}) EXPECT_EQ(grammar_for(path), Grammar::Tsx) << path;
  for (const char* path : {"a.ts", "a.js", "a.mjs", "a.vue", "a.component.ts", "tsx", "a.d.ts"})
    EXPECT_EQ(grammar_for(path), Grammar::TypeScript) << path;
}

}  // namespace

}  // namespace grammar_contract_test
