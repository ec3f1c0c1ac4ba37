#pragma once
// The grammar contract of a parser: every node kind, anonymous token and
// field name its code compares against resolves in the grammar it is built
// with. A grammar upgrade that renames one then fails a test instead of
// silently producing fewer records.
#include <span>
#include <string_view>

#include "parsers/ts/src/languages.h"

namespace tarv_parser_testing {

void expect_grammar_contract(tarv_ts::Grammar grammar, std::span<const std::string_view> kinds,
                             std::span<const std::string_view> tokens, std::span<const std::string_view> fields);

}  // namespace tarv_parser_testing
