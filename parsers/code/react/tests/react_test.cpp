#include "parsers/code/react/src/parse.h"

#include "code-domain/src/cell_type.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/typescript/src/parse.h"
#include "parsers/testing/src/parse_fixture.h"

namespace {

using namespace tarv_parser_testing;
namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;

TEST(ReactParse, SameRecordsAsTypeScript) {
  const char* src = "export function load() { fetch('/x'); }\n"
                    "export function App() { return <div onClick={() => load()}>hi</div>; }\n";
  Parsed a = parse_with(tarv_parser_react::parse_file, src, "src/App.tsx", "src::App");
  Parsed t = parse_with(tarv_parser_typescript::parse_file, src, "src/App.tsx", "src::App");
  EXPECT_EQ(a.fp, t.fp);
  EXPECT_EQ(a.err, t.err);
  EXPECT_TRUE(a.has_node(nk::FUNCTION, "src::App::load"));
}

}  // namespace
