#include "parsers/testing/src/grammar_contract.h"

#include <gtest/gtest.h>

#include "parsers/ts/src/syntax.h"

namespace tarv_parser_testing {

void expect_grammar_contract(tarv_ts::Grammar grammar, std::span<const std::string_view> kinds,
                             std::span<const std::string_view> tokens, std::span<const std::string_view> fields) {
  std::string_view name = tarv_ts::grammar_name(grammar);
  for (std::string_view k : kinds) EXPECT_TRUE(tarv_ts::has_kind(grammar, k, true)) << name << " kind " << k;
  for (std::string_view t : tokens) EXPECT_TRUE(tarv_ts::has_kind(grammar, t, false)) << name << " token " << t;
  for (std::string_view f : fields) EXPECT_NE(tarv_ts::field_id(grammar, f), 0) << name << " field " << f;
}

}  // namespace tarv_parser_testing
