#include "parsers/code/react/src/parse.h"

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/typescript/src/parse.h"
#include "parsers/testing/src/parse_fixture.h"

namespace react_test {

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

// JSX is read as JSX: no declaration after an element is lost, in .tsx and
// in .jsx files, while a .ts file keeps reading `<T>x` as a type assertion.
TEST(ReactParse, DeclarationsAroundJsxAllComeOut) {
  struct Case {
    const char* path;
    const char* module;
    const char* src;
    std::vector<const char*> functions;
  };
  const std::vector<Case> cases = {
      {"x.tsx", "x",
       "function a(){return 1}\nfunction b(){return <div/>}\nfunction c(){return 3}\n", {"x::a", "x::b", "x::c"}},
      {"main.tsx", "main", "export function App(){ return <div/> }\n", {"main::App"}},
      {"src/List.jsx", "src::List",
       "export function List({items}) {\n  return <ul>{items.map(i => <li key={i}>{fmt(i)}</li>)}</ul>;\n}\n"
       "export const Empty = () => <p>none</p>;\nfunction fmt(i) { return `${i}`; }\n",
       {"src::List::List", "src::List::Empty", "src::List::fmt"}},
      {"src/cast.ts", "src::cast", "function a(x){return <number>x}\nfunction b(){return 2}\n",
       {"src::cast::a", "src::cast::b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Parsed p = parse_with(tarv_parser_react::parse_file, c.src, c.path, c.module);
    std::vector<std::string> want{std::string("MODULE ") + c.module};
    for (const char* f : c.functions) want.push_back(std::string("FUNCTION ") + f);
    EXPECT_EQ(p.nodes(), want);
  }
  // A call inside an element's expression is the component's call.
  Parsed list = parse_with(tarv_parser_react::parse_file, cases[2].src, cases[2].path, cases[2].module);
  EXPECT_TRUE(list.has_edge(list.id(nk::FUNCTION, "src::List::List"), list.id(nk::FUNCTION, "src::List::fmt"),
                            tarv_code_domain::edge_category::CALLS));
}

}  // namespace

}  // namespace react_test
