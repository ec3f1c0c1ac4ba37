// Declarations and qnames: nodes, DEFINES edges, navigation parents, cells,
// docstrings, accessors, base classes, signatures; deep input.
#include <gtest/gtest.h>

#include <string>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/position.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/python/tests/py_parse.h"

namespace declarations_test {

namespace {

namespace ct = tarv_code_domain::cell_type;
namespace ec = tarv_code_domain::edge_category;
namespace nk = tarv_code_domain::node_kind;
using namespace py_test;
using tarv_code_domain::FileParse;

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
       "def outer():\n  def inner(): pass\n  class Local:\n    def m(self): pass\n",
       "MODULE app\nFUNCTION app::outer\n"},
      {"definitions under if and try",
       "if X:\n  def a(): pass\nelse:\n  def a(): pass\ntry:\n  class T: pass\nexcept E:\n  pass\n",
       "MODULE app\nFUNCTION app::a\nCLASS app::T\n"},
      {"syntax error keeps what it can", "def ok():\n  pass\ndef broken(:\n", "MODULE app\nFUNCTION app::ok\n"},
  };
  for (const auto& c : cases) {
    std::string got = joined(parse(c.src).nodes());
    if (std::string(c.name) == "syntax error keeps what it can") {
      EXPECT_EQ(got.rfind("MODULE app\nFUNCTION app::ok\n", 0), 0u) << c.name << "\n" << got;
      continue;
    }
    EXPECT_EQ(got, c.nodes) << c.name;
  }
}

TEST(PyDeclarations, EdgesParentsAndCells) {
  Parsed p = parse(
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
  const FileParse& fp = p.fp;
  const auto* mod = p.node(nk::MODULE, "pkg::app");
  const auto* cls = p.node(nk::CLASS, "pkg::app::A");
  const auto* prop = p.node(nk::METHOD, "pkg::app::A::p");
  const auto* run = p.node(nk::METHOD, "pkg::app::A::run");
  const auto* helper = p.node(nk::FUNCTION, "pkg::app::helper");
  ASSERT_TRUE(mod && cls && prop && run && helper);

  EXPECT_EQ(p.cell(mod, ct::DOC), "Module doc.");
  EXPECT_EQ(fp.nav.node_names.at(mod->id), "app");
  EXPECT_EQ(p.cell(cls, ct::DOC), "Class doc second line.");
  EXPECT_EQ(p.cell(helper, ct::DOC), "helper comment");
  // CODE and POSITION cover the decorators.
  EXPECT_EQ(p.cell(prop, ct::CODE), "@property\n  def p(self) -> int:\n    return 1");
  EXPECT_EQ(p.cell(prop, ct::POSITION), R"({"file":"pkg/app.py","start_line":7,"end_line":9})");

  // DEFINES from the parent, and the parent in the navigation record.
  EXPECT_TRUE(p.has_edge(mod->id, cls->id, ec::DEFINES));
  EXPECT_TRUE(p.has_edge(cls->id, prop->id, ec::DEFINES));
  EXPECT_TRUE(p.has_edge(mod->id, helper->id, ec::DEFINES));
  EXPECT_EQ(fp.nav.parents.at(prop->id), cls->id);

  // Only the plain property is an accessor; the abstract method is marked.
  EXPECT_EQ(fp.accessors.size(), 1u);
  EXPECT_TRUE(fp.accessors.contains(prop->id));
  EXPECT_EQ(p.facts(run->id).size(), 1u);
  EXPECT_EQ(fp.nav.method_sigs.at(run->id), "(self, x: int, y = 2) -> 'Result'");
  EXPECT_EQ(fp.nav.return_types.at(prop->id), "int");
  EXPECT_EQ(p.local_type(run->id, "x"), "int");

  // Base classes become INHERITS_FROM references; object and keywords do not.
  EXPECT_EQ(joined(p.refs_from(cls->id, ec::INHERITS_FROM)),
            "Bare(\"Base\")\nAttribute { base: \"mod\", name: \"Mixin\" }\nBare(\"Generic\")\n");
  ASSERT_EQ(fp.unresolved.size(), 3u);
  for (const auto& r : fp.unresolved) {
    EXPECT_EQ(r.from_module, mod->id);
    EXPECT_EQ(r.line, 2u);
  }
}

// A qname several defs declare has one node; its rows are those of the defs
// a running program can be in: the implementation after `@overload` stubs,
// and defs that follow one another with no code between them.
TEST(PyDeclarations, RepeatedDefsShareOneNode) {
  struct Case {
    const char* name;
    const char* src;
    const char* qname;
    const char* want;  // "<start row>-<end row> <DOC>"
  } cases[] = {
      {"overload stubs",
       "class Box:\n  @overload\n  def get(self, k: int) -> int: ...\n  @typing.overload\n"
       "  def get(self, k: str) -> str: ...\n  def get(self, k):\n    \"\"\"Real.\"\"\"\n    return helper()\n",
       "app::Box::get", "5-7 Real."},
      {"stubs without an implementation", "@t.overload\ndef f(x: int) -> int: ...\n@t.overload\ndef f(x: str) -> str: ...\n",
       "app::f", "0-1 <none>"},
      {"if and else twins", "if WIN:\n  def f():\n    \"\"\"Win.\"\"\"\nelse:\n  def f():\n    b()\n", "app::f", "1-5 Win."},
      {"property and setter",
       "class C:\n  @property\n  def x(self):\n    return 1\n  # set it\n  @x.setter\n  def x(self, v):\n    pass\n",
       "app::C::x", "1-7 <none>"},
      // Code between two defs is not the function's: the first keeps them.
      {"a statement between", "def f(): pass\nCONFIG = load()\ndef f(): pass\n", "app::f", "0-0 <none>"},
      {"an elif condition between", "if A:\n  def f(): pass\nelif os.environ.get('X'):\n  def f(): pass\n", "app::f",
       "1-1 <none>"},
      {"twins side by side", "if W:\n  def a(): pass\n  def b(): pass\nelse:\n  def a(): pass\n  def b(): pass\n",
       "app::b", "2-2 <none>"},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.src);
    EXPECT_EQ(p.count(nk::FUNCTION, c.qname) + p.count(nk::METHOD, c.qname), 1u) << c.name;
    const auto* n = p.node(nk::FUNCTION, c.qname);
    if (!n) n = p.node(nk::METHOD, c.qname);
    ASSERT_TRUE(n) << c.name;
    const tarv_core::Cell* cell = n->cell(ct::POSITION);
    ASSERT_TRUE(cell) << c.name;
    auto pos = tarv_code_domain::cells::compact_position(*cell);
    ASSERT_TRUE(pos.start_line && pos.end_line) << c.name;
    EXPECT_EQ(std::to_string(*pos.start_line) + "-" + std::to_string(*pos.end_line) + " " + p.cell(n, ct::DOC), c.want)
        << c.name;
  }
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
  EXPECT_TRUE(parse(blocks).has_node(nk::MODULE, "app"));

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
  // f, the g and h calls, the chain's calls.
  EXPECT_EQ(parse(expr).fp.calls.size(), 1 + kDepth + 1 + kDepth);
}

}  // namespace

}  // namespace declarations_test
