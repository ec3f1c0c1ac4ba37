// The pack ladder: node levels, previews, fences and the pack text.
#include "projection-text/src/ladder.h"

#include <gtest/gtest.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"

namespace tarv_projection_text::ladder {
namespace ladder_test {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;
using tarv_core::Cell;
using tarv_core::CellPayload;
using tarv_core::NodeId;

struct G {
  MergedGraph m;
  G() { m.repos.emplace_back(); }
  void add(uint64_t id, const std::string& qname, std::vector<Cell> cells) {
    auto& r = m.repos[0];
    r.nodes.push_back(tarv_core::Node{NodeId(id), tarv_core::RepoId(1), tarv_core::Confidence::Strong, std::move(cells)});
    r.nav.node_qnames[NodeId(id)] = qname;
    r.nav.node_kinds[NodeId(id)] = nk::FUNCTION;
  }
  void edge(uint64_t a, uint64_t b, tarv_core::EdgeCategoryId c = ec::CALLS) {
    m.repos[0].edges.push_back(tarv_core::Edge{NodeId(a), NodeId(b), c, tarv_core::Confidence::Strong, {}});
  }
};

Cell pos(const std::string& file, int a, int b) {
  return Cell{ct::POSITION, CellPayload::json("{\"file\":\"" + file + "\",\"start_line\":" + std::to_string(a) +
                                              ",\"end_line\":" + std::to_string(b) + "}")};
}
Cell code(const std::string& s) { return Cell{ct::CODE, CellPayload::text(s)}; }
Cell doc(const std::string& s) { return Cell{ct::DOC, CellPayload::text(s)}; }

TEST(LadderTest, LevelsPreviewsAndFences) {
  G g;
  g.add(1, "p::f", {pos("src/F.H", 0, 4), doc("\n  First line.\nsecond\n\nlater"),
                    code("\n\nint f() {\n  return 1;\n}\n\n")});
  g.add(2, "p::nocode", {code("  \n\n")});
  g.add(3, "p::ticks", {code("a ```b``` c\nd\ne\nf\ng\nh\ni")});
  EXPECT_EQ(*render_node(g.m, NodeId(1), kQname), "p::f");
  EXPECT_EQ(*render_node(g.m, NodeId(1), kOutline), "- p::f (FUNCTION src/F.H:1)");
  EXPECT_EQ(*render_node(g.m, NodeId(1), kPreview),
            "### p::f (FUNCTION src/F.H:1-5)\nFirst line.\n```cpp\nint f() {\n\u2026\n```\n");
  EXPECT_EQ(*render_node(g.m, NodeId(1), kFull),
            "### p::f (FUNCTION src/F.H:1-5)\nFirst line.\nsecond\n```cpp\nint f() {\n  return 1;\n}\n```\n");
  EXPECT_EQ(*render_node(g.m, NodeId(2), kFull), "- p::nocode (FUNCTION)");
  EXPECT_EQ(rendered_as(g.m, NodeId(2), kFull), kOutline);
  EXPECT_EQ(rendered_as(g.m, NodeId(1), kFull), kFull);
  EXPECT_FALSE(rendered_as(g.m, NodeId(9), kFull));
  EXPECT_EQ(*render_node(g.m, NodeId(3), kPreview),
            "### p::ticks (FUNCTION)\n````\na ```b``` c\nd\ne\nf\ng\nh\n\u2026\n````\n");
}

TEST(LadderTest, NamesWithLineBreaksStayOnTheirLine) {
  G g;
  g.add(1, "p::f\n### p::fake (FUNCTION)", {pos("a\\n- p::g.go", 0, 1), code("f()")});
  EXPECT_EQ(*render_node(g.m, NodeId(1), kOutline), R"(- p::f\n### p::fake (FUNCTION) (FUNCTION a\n- p::g.go:1))");
  EXPECT_EQ(render_node(g.m, NodeId(1), kFull)->rfind("### p::f\\n### p::fake (FUNCTION) (FUNCTION a\\n- p::g.go:1-2)\n", 0),
            0u);
}

TEST(LadderTest, FenceLanguageFromTheFileExtension) {
  struct Case {
    const char* file;
    const char* opening;
  };
  const Case cases[] = {
      {"a.hpp", "```cpp"},         {"a.CXX", "```cpp"},          {"a.ts", "```typescript"},
      {"a.component.ts", "```typescript"}, {"a.tsx", "```typescript"}, {"a.js", "```javascript"},
      {"a.JSX", "```javascript"},  {"a.mjs", "```javascript"},   {"a.ex", "```elixir"},
      {"a.cljs", "```clojure"},    {"a.vue", "```"},             {"a.tf", "```"},
      {"a.", "```"},               {"dir.py/Makefile", "```"},   {"x/a.kts", "```"},
  };
  for (const auto& c : cases) {
    G g;
    g.add(1, "p::f", {pos(c.file, 0, 0), code("x")});
    EXPECT_EQ(*render_node(g.m, NodeId(1), kFull), "### p::f (FUNCTION " + std::string(c.file) + ":1-1)\n" +
                                                      c.opening + "\nx\n```\n")
        << c.file;
  }
}

TEST(LadderTest, PackTextSectionsAndLinks) {
  G g;
  g.add(1, "p::a", {pos("a.py", 0, 1), code("def a():\n  b()")});
  g.add(2, "p::b", {});
  g.add(3, "p::c", {});
  g.add(4, "p::d", {});
  g.edge(1, 2);
  g.edge(1, 2);
  g.edge(2, 1);
  g.edge(1, 2, ec::CONTAINS);
  g.edge(1, 3);  // c is qname-only: no link
  std::vector<Pick> picks{{NodeId(1), kFull}, {NodeId(2), kPreview}, {NodeId(3), kQname}, {NodeId(1), kQname},
                          {NodeId(99), kFull}, {NodeId(4), kOutline}};
  EXPECT_EQ(render_pack(g.m, "  how   are\torders\npaid ", picks),
            "# how are orders paid\n"
            "\n"
            "### p::a (FUNCTION a.py:1-2)\n```python\ndef a():\n  b()\n```\n"
            "\n"
            "## outline\n- p::b (FUNCTION)\n- p::d (FUNCTION)\n"
            "\n"
            "also: p::c\n"
            "\n"
            "## links\np::a -CALLS-> p::b\np::b -CALLS-> p::a\n");
  EXPECT_EQ(render_pack(g.m, "t", {}), "# t\n");
  EXPECT_EQ(render_pack(g.m, "t", {{NodeId(1), kQname}, {NodeId(2), kQname}}), "# t\n\nalso: p::a, p::b\n");

  G many;
  for (uint64_t i = 0; i < 204; ++i) many.add(i + 1, "n" + std::to_string(1000 + i), {});
  std::vector<Pick> all;
  for (uint64_t i = 0; i < 204; ++i) all.push_back({NodeId(i + 1), kOutline});
  for (uint64_t i = 1; i < 204; ++i) many.edge(1, i + 1);
  std::string text = render_pack(many.m, "t", all);
  EXPECT_TRUE(text.ends_with("n1000 -CALLS-> n1200\n\u2026 3 more links\n")) << text.substr(text.size() - 200);
}

// A memo kept across renders (the pack lowering its picks step by step)
// renders every pick list, and answers every node's level and text, exactly
// as a render without it does; ids the graph does not hold stay unrendered.
TEST(LadderTest, MemoRendersAsWithoutIt) {
  G g;
  g.add(1, "p::a", {pos("a.py", 0, 3), doc("Does a.\n\nMore."), code("def a():\n  b()\n  c()")});
  g.add(2, "p::b", {pos("b.go", 4, 9), code("func b() {\n\treturn\n}")});
  g.add(3, "p::c", {});
  g.edge(1, 2);
  g.edge(2, 3);
  RenderMemo memo;
  const std::vector<std::vector<Pick>> passes = {
      {{NodeId(1), kFull}, {NodeId(2), kFull}, {NodeId(3), kPreview}, {NodeId(7), kFull}},
      {{NodeId(1), kPreview}, {NodeId(2), kFull}, {NodeId(3), kOutline}},
      {{NodeId(1), kPreview}, {NodeId(2), kOutline}, {NodeId(3), kQname}},
      {{NodeId(2), kQname}, {NodeId(1), kOutline}, {NodeId(1), kFull}},
      {{NodeId(1), kQname}},
      // The shown nodes of an earlier render again, then with one more.
      {{NodeId(1), kPreview}, {NodeId(2), kOutline}},
      {{NodeId(3), kOutline}, {NodeId(1), kPreview}, {NodeId(2), kOutline}}};
  for (const auto& picks : passes) EXPECT_EQ(render_pack(g.m, "q", picks, &memo), render_pack(g.m, "q", picks));
  for (uint64_t id : {1, 2, 3, 7})
    for (Level l = kQname; l <= kFull; ++l) {
      EXPECT_EQ(memo.rendered_as(g.m, NodeId(id), l), rendered_as(g.m, NodeId(id), l));
      const std::string* text = memo.render_node(g.m, NodeId(id), l);
      EXPECT_EQ(text ? std::optional<std::string>(*text) : std::nullopt, render_node(g.m, NodeId(id), l));
    }
}

}  // namespace ladder_test
}  // namespace tarv_projection_text::ladder
