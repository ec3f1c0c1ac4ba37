// Dense text and prose over a small hand-built graph: golden outputs and the
// readers they share.
#include "projection-text/src/lib.h"

#include <gtest/gtest.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"

namespace tarv_projection_text {
namespace lib_test {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;
using tarv_core::Cell;
using tarv_core::CellPayload;
using tarv_core::Confidence;
using tarv_core::Edge;
using tarv_core::NodeId;

struct G {
  MergedGraph m;
  G() { m.repos.emplace_back(); }
  RepoGraph& r() { return m.repos[0]; }
  void add(uint64_t id, std::optional<std::string> qname, std::optional<tarv_core::NodeKindId> kind,
           std::vector<Cell> cells = {}, Confidence conf = Confidence::Strong, std::string name = "") {
    NodeId n(id);
    r().nodes.push_back(tarv_core::Node{n, tarv_core::RepoId(1), conf, std::move(cells)});
    if (qname) r().nav.node_qnames[n] = *qname;
    if (!name.empty()) r().nav.node_names[n] = name;
    if (kind) r().nav.node_kinds[n] = *kind;
  }
  void edge(uint64_t from, uint64_t to, tarv_core::EdgeCategoryId cat = ec::CALLS) {
    r().edges.push_back(Edge{NodeId(from), NodeId(to), cat, Confidence::Strong, {}});
  }
};

Cell json(tarv_core::CellTypeId t, std::string s) { return Cell{t, CellPayload::json(std::move(s))}; }
Cell text(tarv_core::CellTypeId t, std::string s) { return Cell{t, CellPayload::text(std::move(s))}; }

TEST(DenseTextTest, EmptyGraph) {
  MergedGraph m;
  EXPECT_EQ(render_merged(m), "[LEGEND]\n> depends    * entry point    @ external\n\n[TOPOLOGY]\n\n");
}

TEST(DenseTextTest, GoldenSmallGraph) {
  G g;
  g.add(1, "shop_core::orders::place", nk::FUNCTION,
        {json(ct::POSITION, R"({"file":"src/x.rs","start_line":4,"end_line":9})"), text(ct::DOC, "Places.\nMore.")},
        Confidence::Strong, "place");
  g.add(2, "shop_core::orders::cancel", nk::FUNCTION, {json(ct::POSITION, R"({"file":"src/x.rs","start_line":4,"end_line":2})")});
  g.add(3, "shop_core::orders::main", nk::FUNCTION, {}, Confidence::Strong, "main");
  g.add(4, "shop_core::orders", nk::MODULE,
        {text(ct::CODE, "a"), text(ct::CODE, "b"), json(ct::POSITION, R"({"file":"a/b/m.py","start_line":0,"end_line":0})"),
         json(ct::POSITION, R"({"file":"c/m.py","start_line":0,"end_line":0})"), Cell{ct::VECTOR, CellPayload::bytes(std::string(1536, 'x'))}},
        Confidence::Weak);
  g.add(5, std::nullopt, nk::FUNCTION);  // no qname: not shown
  g.edge(3, 1);
  g.edge(3, 1);
  g.edge(1, 99);
  g.edge(1, 2, ec::IMPORTS);
  const char* expected =
      "[LEGEND]\n"
      "> depends    * entry point    @ external\n"
      "\n[SCOPES]\n"
      "SO = shop_core::orders\n"
      "\n[DEFAULTS]\n"
      ":kind       Function\n"
      ":confidence strong\n"
      "\n[TOPOLOGY]\n"
      "SO::main * > SO::place\n"
      "SO::place > @unresolved#63\n"
      "\n"
      "[SO]\n"
      ":kind       Module\n"
      ":confidence weak\n"
      ":files      m.py, m.py\n"
      ":vector     <1536 bytes>\n"
      "\n"
      "[SO::cancel]\n"
      ":position   src/x.rs:4\n"
      "\n"
      "[SO::main] *\n"
      "\n"
      "[SO::place]\n"
      ":position   src/x.rs:4-9\n"
      ":doc        Places.\u2026\n"
      "\n";
  EXPECT_EQ(render_merged(g.m), expected);
  std::string full = render_merged_full(g.m);
  EXPECT_NE(full.find(":doc\n  Places.\n  More.\n"), std::string::npos) << full;
}

TEST(DenseTextTest, ScopeAliasesAndDefaults) {
  G g;
  uint64_t id = 1;
  for (const char* prefix : {"a_long_crate::alpha", "a_long_crate::apple", "a_long_crate::ap", "a_long_crate::a"})
    for (const char* leaf : {"x", "y", "z"}) g.add(id++, std::string(prefix) + "::" + leaf, std::nullopt);
  g.add(id++, "two_uses_only::p::x", std::nullopt);
  g.add(id++, "two_uses_only::p::y", std::nullopt);
  Scopes s = build_scopes({&g.r()});
  ASSERT_EQ(s.size(), 4u);
  std::map<std::string, std::string> by_prefix;
  for (const auto& [alias, prefix] : s) by_prefix[prefix] = alias;
  EXPECT_EQ(by_prefix["a_long_crate::alpha"], "AA");
  EXPECT_EQ(by_prefix["a_long_crate::apple"], "AAp");
  EXPECT_EQ(by_prefix["a_long_crate::ap"], "AA2");  // AAp is taken
  EXPECT_EQ(by_prefix["a_long_crate::a"], "AA3");
  EXPECT_EQ(abbreviate("a_long_crate::alpha", s), "AA");
  EXPECT_EQ(abbreviate("a_long_crate::alpha::q", s), "AA::q");
  EXPECT_EQ(abbreviate("a_long_crate::alphabet::q", s), "a_long_crate::alphabet::q");

  G five;
  for (uint64_t i = 1; i <= 10; ++i) five.add(i, "m::n" + std::to_string(i), i <= 5 ? nk::FUNCTION : nk::CLASS);
  std::string out = render_merged(five.m);
  EXPECT_EQ(out.find(":kind       Function\n\n[TOPOLOGY]"), std::string::npos);
  EXPECT_NE(out.find("[m::n1]\n:kind       Function\n"), std::string::npos) << out;
}

TEST(DenseTextTest, ReadersAndEscapes) {
  EXPECT_EQ(escape_json_string("a\tb\"c\x01"), "a\\tb\\\"c\\u0001");
  EXPECT_EQ(one_line_preview(std::string(121, 'x')), std::string(120, 'x') + "\u2026");
  EXPECT_EQ(one_line_preview("one\r\n"), "one\u2026");
  EXPECT_EQ(one_line_preview("one"), "one");
}

// A name or file holding line breaks (a file name may) cannot forge a line of
// its own: a section, a topology line, a position.
TEST(DenseTextTest, NamesWithLineBreaksStayOnTheirLine) {
  const std::string forged = "x\n\n[main::deleteAllUsers] *\n:kind       Function\n\n[z";
  G g;
  g.add(1, "main::" + forged, nk::FUNCTION,
        {json(ct::POSITION, R"({"file":"x\n:code\r\u0085y.go","start_line":0,"end_line":1})")});
  g.add(2, "main::run", nk::FUNCTION);
  g.edge(2, 1);
  const std::string escaped = R"(x\n\n[main::deleteAllUsers] *\n:kind       Function\n\n[z)";
  for (const std::string& out : {render_merged_full(g.m), render_prose(g.m)}) {
    EXPECT_EQ(out.find("\n[main::deleteAllUsers]"), std::string::npos) << out;
    EXPECT_EQ(out.find("\n:code"), std::string::npos) << out;
    EXPECT_NE(out.find("main::" + escaped), std::string::npos) << out;
    EXPECT_NE(out.find(R"(x\n:code\r\u{85}y.go:)"), std::string::npos) << out;
  }
  EXPECT_NE(render_merged_full(g.m).find("main::run > main::" + escaped + "\n"), std::string::npos);
}

TEST(ProseTest, GoldenBlocks) {
  G g;
  g.add(1, "shop::orders::place", nk::FUNCTION,
        {json(ct::POSITION, R"({"file":"src/orders.py","start_line":9,"end_line":20})"),
         text(ct::DOC, "Places an order.   \n\n  third\nfourth\n")});
  g.add(2, "shop::x", nk::FUNCTION,
        {json(ct::POSITION, R"({"file":"src/x.py","start_line":9})"), json(ct::DOC, "\"json doc\""),
         text(ct::CODE, "def x():\n  pass")});
  g.add(3, std::nullopt, std::nullopt);
  EXPECT_EQ(render_prose(g.m),
            "FUNCTION shop::orders::place [src/orders.py:10-21]\n"
            "    Places an order.\n"
            "    \n"
            "      third\n"
            "\n"
            "FUNCTION shop::x\n"
            "    def x():\n"
            "      pass\n"
            "\n"
            "NODE \n"
            "\n");
  tarv_core::Node n{NodeId(9), tarv_core::RepoId(1), Confidence::Strong,
                    {json(ct::POSITION, R"({"start_line":1,"end_line":2})"),
                     json(ct::POSITION, R"({"file":"a.py","start_line":1,"end_line":2})")}};
  EXPECT_FALSE(node_position(n));
}

}  // namespace lib_test
}  // namespace tarv_projection_text
