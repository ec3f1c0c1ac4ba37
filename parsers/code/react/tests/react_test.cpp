#include "parsers/code/react/src/parse.h"

#include "parsers/code/typescript/tests/fixture.h"

namespace {

using namespace ts_test;

TEST(ReactParse, SameRecordsAsTypeScript) {
  const char* src = "export function load() { fetch('/x'); }\n"
                    "export function App() { return <div onClick={() => load()}>hi</div>; }\n";
  Parsed a = parse_with(tarv_parser_react::parse_file, src, "src/App.tsx", "src::App");
  Parsed t = parse(src, "src/App.tsx", "src::App");
  EXPECT_EQ(a.fp, t.fp);
  EXPECT_EQ(a.err, t.err);
  EXPECT_TRUE(a.has_node(nk::FUNCTION, "src::App::load"));
}

}  // namespace
