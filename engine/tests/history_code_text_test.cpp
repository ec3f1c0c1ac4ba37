// A node's own code text: its code without the text of the nodes nested in
// it and without white space.
#include <gtest/gtest.h>

#include "code-domain/src/cells/text.h"
#include "engine/src/history/code_text.h"
#include "engine/tests/history_fixture.h"

namespace tarv_engine::tests_for {
namespace history_code_text_test {

namespace nk = tarv_code_domain::node_kind;
using tarv_core::NodeId;

// A class (id 1) with methods m1 and m2 (ids 2, 3), each with its CODE.
tarv_graph::merged::MergedGraph klass(const std::string& cls, const std::string& m1, const std::string& m2) {
  history_fixture::GraphBuilder b;
  auto c = b.node(1, nk::CLASS, "A");
  if (!cls.empty()) b.last().cells.push_back(tarv_code_domain::cells::text_cell(tarv_code_domain::cell_type::CODE, cls));
  b.node(2, nk::METHOD, "A::m1", std::nullopt, 0, c);
  b.last().cells.push_back(tarv_code_domain::cells::text_cell(tarv_code_domain::cell_type::CODE, m1));
  b.node(3, nk::METHOD, "A::m2", std::nullopt, 0, c);
  b.last().cells.push_back(tarv_code_domain::cells::text_cell(tarv_code_domain::cell_type::CODE, m2));
  return b.graph;
}

TEST(CodeText, OwnTextIgnoresNestedCodeAndSpace) {
  const std::string m1 = "def m1(): return 1", m2 = "def m2(): return 2";
  auto base = klass("class A:\n  " + m1 + "\n  " + m2 + "\n", m1, m2);
  struct Case {
    const char* what;
    tarv_graph::merged::MergedGraph work;
    bool class_equal;
  };
  const std::string m1x = "def m1(): return 10";
  Case cases[] = {
      {"method body", klass("class A:\n  " + m1x + "\n  " + m2 + "\n", m1x, m2), true},
      {"methods swapped", klass("class A:\n  " + m2 + "\n  " + m1 + "\n", m1, m2), true},
      {"indentation", klass("class A:\n\n    " + m1 + "\n    " + m2 + "\n", m1, m2), true},
      {"a field", klass("class A:\n  x = 1\n  " + m1 + "\n  " + m2 + "\n", m1, m2), false},
  };
  CodeText before(base);
  for (Case& c : cases) {
    CodeText after(c.work);
    EXPECT_EQ(before.own_text(NodeId(1)) == after.own_text(NodeId(1)), c.class_equal) << c.what;
  }
  EXPECT_EQ(before.own_text(NodeId(1)), std::vector<std::string>{"classA:"});
  CodeText none(klass("", m1, m2));
  EXPECT_TRUE(none.own_text(NodeId(1)).empty());
  EXPECT_FALSE(none.has_text(NodeId(1)));
}

// Built for a few nodes, the text answers as the whole graph's does for
// them, reading the text of their children too.
TEST(CodeText, AskedNodesAnswerAsTheWholeGraph) {
  const std::string m1 = "def m1(): return 1", m2 = "def m2(): return 2";
  auto graph = klass("class A:\n  x = 1\n  " + m1 + "\n  " + m2 + "\n", m1, m2);
  const CodeText whole(graph);
  const std::vector<std::vector<NodeId>> asks{{NodeId(1)}, {NodeId(2), NodeId(1)}, {NodeId(3)}};
  for (const std::vector<NodeId>& asked : asks) {
    const CodeText some(graph, asked);
    for (NodeId id : asked) {
      EXPECT_EQ(some.own_text(id), whole.own_text(id)) << id.value;
      EXPECT_EQ(some.has_text(id), whole.has_text(id)) << id.value;
      EXPECT_EQ(some.has_children(id), whole.has_children(id)) << id.value;
      EXPECT_EQ(some.node_kinds.at(id), whole.node_kinds.at(id)) << id.value;
    }
  }
  EXPECT_EQ(CodeText(graph, std::vector<NodeId>{NodeId(1)}).own_text(NodeId(1)), std::vector<std::string>{"classA:x=1"});
}

// A Go file: the method's parent is its receiver type, whose text does not
// hold the method's; a method edit leaves the module's own text as it was,
// for the whole graph's text and for one asked for the module alone.
TEST(CodeText, TextNestedBelowAChildIsNoOwnText) {
  auto file = [](const std::string& body) {
    const std::string type = "type Cart struct{ items []int }";
    const std::string method = "func (c *Cart) Total() int { " + body + " }";
    history_fixture::GraphBuilder b;
    auto m = b.node(1, nk::MODULE, "shop");
    b.last().cells.push_back(tarv_code_domain::cells::text_cell(tarv_code_domain::cell_type::CODE,
                                                                "package shop\n" + type + "\n" + method + "\n"));
    auto t = b.node(2, nk::STRUCT, "shop::Cart", std::nullopt, 0, m);
    b.last().cells.push_back(tarv_code_domain::cells::text_cell(tarv_code_domain::cell_type::CODE, type));
    b.node(3, nk::METHOD, "shop::Cart::Total", std::nullopt, 0, t);
    b.last().cells.push_back(tarv_code_domain::cells::text_cell(tarv_code_domain::cell_type::CODE, method));
    return b.graph;
  };
  auto base = file("return 1"), work = file("return 2");
  EXPECT_EQ(CodeText(base).own_text(NodeId(1)), std::vector<std::string>{"packageshop"});
  EXPECT_EQ(CodeText(base).own_text(NodeId(1)), CodeText(work).own_text(NodeId(1)));
  const std::vector<NodeId> module{NodeId(1)};
  EXPECT_EQ(CodeText(work, module).own_text(NodeId(1)), std::vector<std::string>{"packageshop"});
  EXPECT_NE(CodeText(base).own_text(NodeId(3)), CodeText(work).own_text(NodeId(3)));
}

// A method written in one file for a type declared in another (a Go method
// in a second file of the package, a C++ member defined out of line): the
// binder makes the type its parent, and only the file's DEFINES edge says
// the method's text lies in the file. Editing the method leaves the file's
// own text as it was.
TEST(CodeText, MethodDefinedInAnotherFileIsNoOwnTextOfThatFile) {
  auto files = [](const std::string& body) {
    const std::string method = "func (c *Context) BindWith(obj any) error { " + body + " }";
    history_fixture::GraphBuilder b;
    auto decl = b.node(1, nk::MODULE, "context");
    b.last().cells.push_back(tarv_code_domain::cells::text_cell(tarv_code_domain::cell_type::CODE,
                                                                "package gin\ntype Context struct{}\n"));
    auto type = b.node(2, nk::STRUCT, "context::Context", std::nullopt, 0, decl);
    b.last().cells.push_back(tarv_code_domain::cells::text_cell(tarv_code_domain::cell_type::CODE, "type Context struct{}"));
    auto other = b.node(3, nk::MODULE, "deprecated");
    b.last().cells.push_back(tarv_code_domain::cells::text_cell(tarv_code_domain::cell_type::CODE,
                                                                "package gin\n\n" + method + "\n"));
    auto m = b.node(4, nk::METHOD, "deprecated::Context::BindWith", std::nullopt, 0, type);
    b.last().cells.push_back(tarv_code_domain::cells::text_cell(tarv_code_domain::cell_type::CODE, method));
    b.edge(type, m, tarv_code_domain::edge_category::DEFINES);
    b.edge(other, m, tarv_code_domain::edge_category::DEFINES);
    return b.graph;
  };
  auto base = files("return nil"), work = files("return c.MustBindWith(obj)");
  const std::vector<NodeId> file{NodeId(3)};
  for (const CodeText& side : {CodeText(work), CodeText(work, file)}) {
    EXPECT_TRUE(side.has_children(NodeId(3)));
    EXPECT_EQ(side.own_text(NodeId(3)), std::vector<std::string>{"packagegin"});
  }
  EXPECT_EQ(CodeText(base).own_text(NodeId(3)), CodeText(work).own_text(NodeId(3)));
  EXPECT_NE(CodeText(base).own_text(NodeId(4)), CodeText(work).own_text(NodeId(4)));
}

// Each part cut in turn, one search of the whole text per part: the plain
// reading that the indexed cut must answer exactly as.
std::string cut_one_by_one(std::string text, const std::vector<std::string_view>& parts) {
  for (std::string_view part : parts) {
    std::string out;
    size_t at = 0;
    for (size_t hit; (hit = text.find(part, at)) != std::string::npos; at = hit + part.size())
      out.append(text, at, hit - at);
    out.append(text, at, std::string::npos);
    text = std::move(out);
  }
  return text;
}

TEST(CodeText, CutOutAnswersAsCuttingEachPartInTurn) {
  // Cuts that join text into a later part, overlapping occurrences, parts
  // inside parts, and a part that no longer occurs once a longer one went.
  const std::vector<std::pair<std::string, std::vector<std::string_view>>> cases = {
      {"xabcy", {"abc", "xy"}},
      {"aaaaa", {"aa"}},
      {"abab", {"ba", "ab"}},
      {"aXbXab", {"X", "ab"}},
      {"def f(): g()\ndef g(): pass\n", {"def g(): pass", "g()"}},
      {"abc", {"abcd", "b"}},
  };
  for (const auto& [text, parts] : cases) EXPECT_EQ(cut_out(text, parts), cut_one_by_one(text, parts)) << text;
  // Random texts over three letters, parts longest first as own_text sorts
  // them, so cuts keep joining new occurrences of the parts after them.
  uint64_t seed = 7;
  auto next = [&](uint64_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return (seed >> 33) % n;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (uint64_t i = 0, n = next(40); i < n; ++i) text.push_back(static_cast<char>('a' + next(3)));
    std::vector<std::string> owned;
    for (uint64_t i = 0, n = 1 + next(6); i < n; ++i) {
      std::string part;
      for (uint64_t j = 0, m = 1 + next(4); j < m; ++j) part.push_back(static_cast<char>('a' + next(3)));
      owned.push_back(part);
    }
    std::sort(owned.begin(), owned.end(), [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    owned.erase(std::unique(owned.begin(), owned.end()), owned.end());
    const std::vector<std::string_view> parts(owned.begin(), owned.end());
    ASSERT_EQ(cut_out(text, parts), cut_one_by_one(text, parts)) << text;
  }
}

}  // namespace history_code_text_test
}  // namespace tarv_engine::tests_for
