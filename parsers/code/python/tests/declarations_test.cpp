// Declarations and qnames: nodes, DEFINES edges, navigation parents, cells,
// docstrings, accessors, base classes, signatures; deep input.
#include <gtest/gtest.h>

#include <string>

#include "code-domain/src/edge_category.h"
#include "parsers/code/python/tests/py_fixture.h"

namespace {

namespace ct = tarv_code_domain::cell_type;
namespace ec = tarv_code_domain::edge_category;
using namespace py_test;

struct DeclCase {
  const char* name;
  const char* src;
  const char* nodes;  // node_lines joined
};

TEST(PyDeclarations, NodesAndQnames) {
  const DeclCase cases[] = {
      {"function and class", "def f():\n  pass\nclass A:\n  def m(self):\n    pass\n",
       "MODULE app\nFUNCTION app::f\nCLASS app::A\nMETHOD app::A::m\n"},
      {"nested class", "class A:\n  class B:\n    def m(self): pass\n",
       "MODULE app\nCLASS app::A\nCLASS app::A::B\nMETHOD app::A::B::m\n"},
      {"decorated and async", "@dec\nasync def f(): pass\n@dataclass\nclass D:\n  @staticmethod\n  def s(): pass\n",
       "MODULE app\nFUNCTION app::f\nCLASS app::D\nMETHOD app::D::s\n"},
      {"defs inside a function declare nothing",
       "def outer():\n  def inner(): pass\n  class Local:\n    def m(self): pass\n", "MODULE app\nFUNCTION app::outer\n"},
      {"definitions under if and try", "if X:\n  def a(): pass\nelse:\n  def a(): pass\ntry:\n  class T: pass\nexcept E:\n  pass\n",
       "MODULE app\nFUNCTION app::a\nFUNCTION app::a\nCLASS app::T\n"},
      {"syntax error keeps what it can", "def ok():\n  pass\ndef broken(:\n", "MODULE app\nFUNCTION app::ok\n"},
  };
  for (const auto& c : cases) {
    FileParse fp = parse(c.src);
    std::string got = joined(node_lines(fp));
    if (std::string(c.name) == "syntax error keeps what it can") {
      EXPECT_EQ(got.rfind("MODULE app\nFUNCTION app::ok\n", 0), 0u) << c.name << "\n" << got;
      continue;
    }
    EXPECT_EQ(got, c.nodes) << c.name;
  }
}

TEST(PyDeclarations, EdgesParentsAndCells) {
  FileParse fp = parse(
      "\"\"\"Module doc.\"\"\"\n"
      "# Leading note\n"
      "class A(Base, mod.Mixin, Generic[T], object, metaclass=M):\n"
      "  \"\"\"Class doc\n\n     second line.\n  \"\"\"\n"
      "  @property\n"
      "  def p(self) -> int:\n"
      "    return 1\n"
      "  @p.setter\n"
      "  def q(self, v): pass\n"
      "  @functools.cached_property\n"
      "  def r(self): pass\n"
      "  @abstractmethod\n"
      "  def run(self, x: int,\n       y = 2) -> 'Result': ...\n"
      "# helper comment\n"
      "def helper(): pass\n",
      "pkg/app.py", "pkg::app");
  const auto* mod = find_node(fp, "pkg::app");
  const auto* cls = find_node(fp, "pkg::app::A");
  const auto* p = find_node(fp, "pkg::app::A::p");
  const auto* run = find_node(fp, "pkg::app::A::run");
  const auto* helper = find_node(fp, "pkg::app::helper");
  ASSERT_TRUE(mod && cls && p && run && helper);

  EXPECT_EQ(cell_text(*mod, ct::DOC), "Module doc.");
  EXPECT_EQ(fp.nav.node_names.at(mod->id), "app");
  EXPECT_EQ(cell_text(*cls, ct::DOC), "Class doc second line.");
  EXPECT_EQ(cell_text(*helper, ct::DOC), "helper comment");
  // CODE and POSITION cover the decorators.
  EXPECT_EQ(cell_text(*p, ct::CODE), "@property\n  def p(self) -> int:\n    return 1");
  EXPECT_EQ(cell_text(*p, ct::POSITION), R"({"file":"pkg/app.py","start_line":7,"end_line":9})");

  // DEFINES from the parent, and the parent in the navigation record.
  auto has_edge = [&](tarv_core::NodeId from, tarv_core::NodeId to) {
    for (const auto& e : fp.edges)
      if (e.from == from && e.to == to && e.category == ec::DEFINES) return true;
    return false;
  };
  EXPECT_TRUE(has_edge(mod->id, cls->id));
  EXPECT_TRUE(has_edge(cls->id, p->id));
  EXPECT_TRUE(has_edge(mod->id, helper->id));
  EXPECT_EQ(fp.nav.parents.at(p->id), cls->id);

  // Only the plain property is an accessor; the abstract method is marked.
  EXPECT_EQ(fp.accessors.size(), 1u);
  EXPECT_TRUE(fp.accessors.contains(p->id));
  EXPECT_EQ(fp.nav.facts.at(run->id).size(), 1u);
  EXPECT_EQ(fp.nav.method_sigs.at(run->id), "(self, x: int, y = 2) -> 'Result'");
  EXPECT_EQ(fp.nav.return_types.at(p->id), "int");
  EXPECT_EQ(fp.nav.local_types.at(run->id).at("x"), "int");

  // Base classes become INHERITS_FROM references; object and keywords do not.
  std::string bases;
  for (const auto& r : fp.unresolved) {
    EXPECT_EQ(r.from, cls->id);
    EXPECT_EQ(r.from_module, mod->id);
    EXPECT_EQ(r.category, ec::INHERITS_FROM);
    EXPECT_EQ(r.line, 2u);
    bases += debug_text(r.qualifier) + ";";
  }
  EXPECT_EQ(bases, R"(Bare("Base");Attribute { base: "mod", name: "Mixin" };Bare("Generic");)");
}

// Deep input is walked with explicit stacks: neither nested blocks nor nested
// expressions may overflow the thread's stack.
TEST(PyDeclarations, DeepNestingDoesNotOverflow) {
  // Indented blocks cost the square of their depth in bytes; a few thousand
  // levels are already far beyond what the grammar's indent stack keeps.
  constexpr int kBlocks = 3000;
  std::string blocks = "def f():\n";
  for (int i = 0; i < kBlocks; ++i) blocks += std::string(static_cast<size_t>(i + 1), ' ') + "if x:\n";
  blocks += std::string(kBlocks + 1, ' ') + "g()\n";
  FileParse a = parse(blocks);
  EXPECT_NE(find_node(a, "app"), nullptr);

  constexpr size_t kDepth = 20000;
  std::string expr = "x = " + std::string(kDepth, '(') + "f()" + std::string(kDepth, ')') + "\n";
  expr += "y = " + std::string(kDepth, '[') + std::string(kDepth, ']') + "\n";
  std::string nested = "w = ";
  for (size_t i = 0; i < kDepth; ++i) nested += "g(lambda: ";
  nested += "h()" + std::string(kDepth, ')') + "\n";
  expr += nested;
  std::string chain = "z = a";
  for (size_t i = 0; i < kDepth; ++i) chain += ".m()";
  expr += chain + "\n";
  FileParse b = parse(expr);
  // f, the g and h calls, the chain's calls.
  EXPECT_EQ(b.calls.size(), 1 + kDepth + 1 + kDepth);
}

}  // namespace
