#pragma once
// The Go parser's tests on the shared parse fixture: Go snippets for the
// syntax readers, and whole parses through the entry with a module table.
#include <string>
#include <string_view>

#include "parsers/code/go/src/parse.h"
#include "parsers/testing/src/parse_fixture.h"
#include "parsers/testing/src/snippet.h"

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"

namespace tarv_parser_go::testing {

using namespace tarv_parser_testing;
namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;

struct GoSnippet : Snippet {
  explicit GoSnippet(std::string src) : Snippet(tarv_ts::Grammar::Go, std::move(src)) {}
};

inline Parsed parse_go(const std::string& src, std::string_view qname = "app::main",
                       const GoModules& modules = GoModules::root_only(""), std::string_view path = "app/main.go") {
  return parse_with(
      [&](std::string_view s, std::string_view p, std::string_view q, tarv_core::RepoId repo) {
        return parse_file_with_modules(s, p, q, modules, repo);
      },
      src, path, qname);
}

}  // namespace tarv_parser_go::testing
