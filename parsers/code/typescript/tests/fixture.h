#pragma once
// The TypeScript parser's tests on the shared parse fixture: TypeScript
// snippets for the syntax readers, and whole parses through the entry.
#include <string>
#include <string_view>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/typescript/src/parse.h"
#include "parsers/testing/src/parse_fixture.h"
#include "parsers/testing/src/snippet.h"

namespace ts_test {

using namespace tarv_parser_testing;
namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;

struct TsSnippet : Snippet {
  explicit TsSnippet(std::string src) : Snippet(tarv_ts::Grammar::TypeScript, std::move(src)) {}
};

inline Parsed parse(std::string_view src, std::string_view path = "src/a.ts", std::string_view module = "src::a") {
  return parse_with(tarv_parser_typescript::parse_file, src, path, module);
}

}  // namespace ts_test
