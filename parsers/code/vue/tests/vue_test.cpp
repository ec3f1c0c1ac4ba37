// The script block of a single-file component is parsed, with rows counted
// from the top of the component.
#include "parsers/code/vue/src/parse.h"

#include "code-domain/src/cell_type.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/typescript/src/parse.h"
#include "parsers/testing/src/parse_fixture.h"

namespace vue_test {

namespace {

using namespace tarv_parser_testing;
namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;

std::string script_of(std::string_view src) {
  auto b = tarv_parser_vue::script_block(src);
  return std::string(src.substr(b.begin, b.end - b.begin));
}

TEST(VueScript, BlockBoundaries) {
  struct Case {
    std::string_view src, script;
  } cases[] = {
      {"<template><p/></template>\n<script setup lang=\"ts\">\nconst a = 1\n</script>\n<script>b()</script>",
       "\nconst a = 1\n"},
      {"<script data-x=\"a>b\">code</script>", "b\">code"},
      {"<scripts>x</script>", "x"},
      {"no script at all", "no script at all"},
      {"<script>never closed", "<script>never closed"},
      {"<script", "<script"},
  };
  for (const auto& c : cases) EXPECT_EQ(script_of(c.src), c.script) << c.src;
}

TEST(VueParse, RowsAndColumnsCountFromTheTopOfTheComponent) {
  Parsed p = parse_with(tarv_parser_vue::parse_file,
                        "<template>\n  <div/>\n</template>\n<script setup lang=\"ts\">import { api } from './api'\n"
                        "function load() {\n  api.get('/items');\n}\n</script>\n<script>function ignored() {}</script>\n",
                        "src/App.vue", "src::App");
  EXPECT_EQ(p.nodes(), (std::vector<std::string>{"MODULE src::App", "FUNCTION src::App::load",
                                                 "ENDPOINT endpoint:GET:/items"}));
  const auto* load = p.node(nk::FUNCTION, "src::App::load");
  EXPECT_EQ(cell_text(*load, ct::CODE), "function load() {\n  api.get('/items');\n}");
  EXPECT_EQ(cell_text(*load, ct::POSITION), R"({"file":"src/App.vue","start_line":4,"end_line":6})");
  EXPECT_TRUE(cell_text(p.fp.nodes[0], ct::CODE).starts_with("import { api }"));
  EXPECT_EQ(p.fp.imports.at(0).line, 3u);
  EXPECT_EQ(cell_text(*p.node(nk::ENDPOINT, "endpoint:GET:/items"), ct::ENDPOINT_HIT),
            R"({"method":"GET","path":"/items","file":"src/App.vue","line":6,"col":3,"confidence":"strong"})");
  // A first-line call keeps its column in the component.
  Parsed q = parse_with(tarv_parser_vue::parse_file, "<script>fetch('/a')</script>", "a.vue", "a");
  EXPECT_EQ(cell_text(*q.node(nk::ENDPOINT, "endpoint:GET:/a"), ct::ENDPOINT_HIT),
            R"({"method":"GET","path":"/a","file":"a.vue","line":1,"col":9,"confidence":"strong"})");
}

}  // namespace

}  // namespace vue_test
