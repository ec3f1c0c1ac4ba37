// An incremental build after an edit equals the cold build of the edited
// tree, whatever it reused from the previous run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <string>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "engine/src/pipeline/steps/build_snapshot.h"
#include "engine/src/pipeline/steps/cache.h"
#include "engine/src/pipeline/steps/driver.h"
#include "engine/tests/build_fixture.h"
#include "engine/src/pipeline/steps/group_reuse.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine::build {
namespace build_incremental_edits_test {

using tarv_testing::TempTree;

// A Go server, a TypeScript client of its route, a Python service and a C
// library: four language groups of comparable size.
void make_repo(const TempTree& t) {
  t.write("server/go.mod", "module example.com/server\n");
  t.write("server/main.go",
          "package main\n\nimport (\n\t\"net/http\"\n\n\t\"example.com/server/store\"\n)\n\n"
          "func users(w http.ResponseWriter, r *http.Request) { store.List() }\n\n"
          "func main() {\n\thttp.HandleFunc(\"/api/users\", users)\n}\n");
  t.write("server/store/store.go",
          "package store\n\n// List answers every user.\nfunc List() []string { return load(1) }\n\n"
          "func load(n int) []string { return make([]string, n) }\n");
  t.write("web/package.json", "{\"name\": \"web\"}");
  t.write("web/src/api.ts", "export async function getUsers() {\n  return fetch('/api/users');\n}\n");
  t.write("web/src/app.ts", "import { getUsers } from './api';\n\nexport function main() {\n  getUsers();\n}\n");
  t.write("jobs/pyproject.toml", "[project]\nname = \"jobs\"\n");
  t.write("jobs/tasks.py", "from jobs.util import clean\n\n\ndef run():\n    return clean([])\n");
  t.write("jobs/util.py", "def clean(xs):\n    return [x for x in xs if x]\n");
  t.write("native/util.c", "#include \"util.h\"\nint twice(int x) { return 2 * x; }\n");
  t.write("native/util.h", "int twice(int x);\n");
  t.write("README.md", "# Shop\n\nSee `store.List`.\n");
  t.write(".gitignore", "out/\n");
}

using testing_build::build;
using testing_build::Built;

void expect_same(const GenerateResult& a, const GenerateResult& b) {
  ASSERT_EQ(a.graph.repos.size(), b.graph.repos.size());
  for (size_t i = 0; i < a.graph.repos.size(); ++i) EXPECT_TRUE(a.graph.repos[i] == b.graph.repos[i]) << "graph " << i;
  EXPECT_TRUE(a.graph == b.graph);
  EXPECT_EQ(a.parse_errors, b.parse_errors);
  EXPECT_EQ(a.node_count, b.node_count);
  EXPECT_EQ(a.edge_count, b.edge_count);
}

// The groups the build says it took from the store, as printed.
std::string reused_line(const std::string& err) {
  const auto at = err.find("language graphs reused=[");
  if (at == std::string::npos) return "<none>";
  const auto open = err.find('[', at), close = err.find(']', at);
  return err.substr(open + 1, close - open - 1);
}

void replace(const TempTree& t, std::string_view rel, std::string_view from, std::string_view to) {
  std::ifstream in(t.path(rel));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << rel << ": " << from;
  text.replace(at, from.size(), to);
  t.write(rel, text);
}

TEST(IncrementalEditsTest, EveryKindOfEditGivesTheColdGraph) {
  struct Case {
    const char* name;
    std::function<void(const TempTree&)> edit;
    const char* reused;  // the groups served from the store
  };
  const Case cases[] = {
      {"body change",
       [](const TempTree& t) { replace(t, "server/store/store.go", "make([]string, n)", "make([]string, n+1)"); },
       "c_cpp python typescript"},
      {"signature change",
       [](const TempTree& t) {
         replace(t, "server/store/store.go", "func List() []string { return load(1) }",
                 "func List(n int) []string { return load(n) }");
         replace(t, "server/main.go", "store.List()", "store.List(2)");
       },
       "c_cpp python typescript"},
      {"new file",
       [](const TempTree& t) { t.write("jobs/report.py", "from jobs.tasks import run\n\n\ndef report():\n    run()\n"); },
       "c_cpp go typescript"},
      {"deleted file", [](const TempTree& t) { std::filesystem::remove(t.path("server/store/store.go")); },
       "c_cpp python typescript"},
      {"renamed symbol",
       [](const TempTree& t) {
         replace(t, "jobs/util.py", "def clean(", "def scrub(");
         replace(t, "jobs/tasks.py", "import clean", "import scrub");
         replace(t, "jobs/tasks.py", "return clean(", "return scrub(");
       },
       "c_cpp go typescript"},
      {"changed import",
       [](const TempTree& t) {
         replace(t, "jobs/tasks.py", "from jobs.util import clean", "from jobs import util");
         replace(t, "jobs/tasks.py", "return clean(", "return util.clean(");
       },
       "c_cpp go typescript"},
      {"changed route", [](const TempTree& t) { replace(t, "server/main.go", "\"/api/users\"", "\"/api/people\""); },
       "c_cpp python typescript"},
      {"changed client route", [](const TempTree& t) { replace(t, "web/src/api.ts", "/api/users", "/api/people"); },
       "c_cpp go python"},
      {"header edit", [](const TempTree& t) { t.write("native/util.h", "int twice(int x);\nint thrice(int x);\n"); },
       "go python typescript"},
      {"project manifest", [](const TempTree& t) { t.write("web/package.json", "{\"name\": \"webapp\"}"); }, ""},
      {"compilation database outside the walk",
       [](const TempTree& t) {
         t.write("out/compile_commands.json",
                 "[{\"directory\": \"" + t.str() + "\", \"file\": \"native/util.c\", \"command\": \"cc -I" + t.str() +
                     "/native -c native/util.c\"}]");
       },
       ""},
      {"overlay constant",
       [](const TempTree& t) { t.write(".tarv/overlay.toml", "version = 1\n[constants]\nAPI = \"/v2\"\n"); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree t;
    make_repo(t);
    build(t, true);
    c.edit(t);
    const Built after = build(t, true);
    EXPECT_EQ(reused_line(after.err), c.reused) << after.err;
    const Built cold = build(t, false);
    expect_same(after.result, cold.result);
    // The next re-run is served the same graph.
    expect_same(build(t, true).result, cold.result);
  }
}

// Edits one after another keep the store in step with the tree: each run
// reuses what the previous run kept or reused.
TEST(IncrementalEditsTest, SuccessiveEditsStayCold) {
  TempTree t;
  make_repo(t);
  build(t, true);
  replace(t, "jobs/util.py", "if x]", "if x is not None]");
  EXPECT_EQ(reused_line(build(t, true).err), "c_cpp go typescript");
  replace(t, "server/store/store.go", "load(1)", "load(3)");
  EXPECT_EQ(reused_line(build(t, true).err), "c_cpp python typescript");
  // Back to the first tree: every group but the one edited last is stored as it was.
  replace(t, "server/store/store.go", "load(3)", "load(1)");
  replace(t, "jobs/util.py", "if x is not None]", "if x]");
  const Built after = build(t, true);
  EXPECT_EQ(reused_line(after.err), "c_cpp typescript");
  expect_same(after.result, build(t, false).result);
}

// A Go module of three packages: a large one with an interface, its
// implementations and helpers, a package that uses it, and a small one;
// beside it enough other code that the Go group is stored between runs.
void make_go_repo(const TempTree& t) {
  t.write("app/go.mod", "module example.com/app\n");
  t.write("app/shapes/shape.go",
          "package shapes\n\n// Shape is anything with an area and a perimeter.\n"
          "type Shape interface {\n\tArea() float64\n\tPerimeter() float64\n}\n\n"
          "// Total adds the areas.\nfunc Total(xs []Shape) float64 {\n\tt := 0.0\n"
          "\tfor _, x := range xs {\n\t\tt += x.Area()\n\t}\n\treturn scale(t)\n}\n");
  t.write("app/shapes/square.go",
          "package shapes\n\ntype Square struct {\n\tSide float64\n}\n\n"
          "func (s Square) Area() float64 { return s.Side * s.Side }\n");
  t.write("app/shapes/circle.go",
          "package shapes\n\ntype Circle struct {\n\tR float64\n}\n\n"
          "func (c Circle) Area() float64 { return pi() * c.R * c.R }\n\n"
          "func (c Circle) Perimeter() float64 { return 2 * pi() * c.R }\n");
  t.write("app/shapes/util.go",
          "package shapes\n\nfunc pi() float64 { return 3.14159 }\n\nfunc scale(x float64) float64 { return x * unit() }\n\n"
          "func unit() float64 { return 1 }\n");
  t.write("app/shapes/round.go", "package shapes\n\n// Round drops the fraction.\nfunc Round(x float64) int { return int(x) }\n");
  t.write("app/report/report.go",
          "package report\n\nimport \"example.com/app/shapes\"\n\n"
          "// Sum reports the total area.\nfunc Sum() float64 {\n"
          "\treturn shapes.Total([]shapes.Shape{shapes.Circle{R: 1}})\n}\n\n"
          "func Whole() int { return shapes.Round(Sum()) }\n");
  t.write("app/cmd/main.go",
          "package main\n\nimport \"example.com/app/report\"\n\nfunc main() { println(report.Sum()) }\n");
  t.write("jobs/pyproject.toml", "[project]\nname = \"jobs\"\n");
  t.write("jobs/util.py", "def clean(xs):\n    return [x for x in xs if x]\n");
  t.write("jobs/tasks.py", "from jobs.util import clean\n\n\ndef run():\n    return clean([])\n");
  t.write("native/util.c", "int twice(int x) { return 2 * x; }\n");
}

size_t implements_edges(const GenerateResult& r) {
  size_t n = 0;
  for (const auto& g : r.graph.repos)
    for (const auto& e : g.edges) n += e.category == tarv_code_domain::edge_category::IMPLEMENTS;
  return n;
}

// Builds the Go fixture incrementally, then applies each case's edit to the
// tree the one before left and hands `check` the incremental build after it.
template <typename Case, typename Check>
void follow_go_edits(std::span<const Case> cases, Check&& check) {
  TempTree t;
  make_go_repo(t);
  build(t, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.edit(t);
    check(t, c, build(t, true));
  }
}

// Go edits, each applied to the tree the one before left: the incremental
// build equals the cold build of the edited tree after every one, and the
// next re-run is served the same graph.
TEST(IncrementalEditsTest, GoEditsGiveTheColdGraph) {
  struct Case {
    const char* name;
    std::function<void(const TempTree&)> edit;
    size_t implements;  // IMPLEMENTS edges: per implementing type, its own and one per method
    const char* reused = "c_cpp python";  // the groups served from the store
  };
  const Case cases[] = {
      {"body only, in the large package",
       [](const TempTree& t) { replace(t, "app/shapes/square.go", "return s.Side * s.Side", "return scale(s.Side) * s.Side"); }, 3},
      {"signature seen by another package",
       [](const TempTree& t) {
         replace(t, "app/shapes/shape.go", "func Total(xs []Shape) float64", "func Total(xs ...Shape) float64");
         replace(t, "app/report/report.go", "shapes.Total([]shapes.Shape{shapes.Circle{R: 1}})",
                 "shapes.Total(shapes.Circle{R: 1}, shapes.Square{Side: 2})");
       }, 3},
      {"return type seen by another package",
       [](const TempTree& t) {
         replace(t, "app/shapes/round.go", "func Round(x float64) int { return int(x) }",
                 "func Round(x float64) Square { return Square{Side: x} }");
         replace(t, "app/report/report.go", "func Whole() int { return shapes.Round(Sum()) }",
                 "func Whole() float64 { return shapes.Round(Sum()).Area() }");
       }, 3},
      {"method added: the type now satisfies the interface",
       [](const TempTree& t) {
         replace(t, "app/shapes/square.go", "return scale(s.Side) * s.Side }",
                 "return scale(s.Side) * s.Side }\n\nfunc (s Square) Perimeter() float64 { return 4 * s.Side }");
       }, 6},
      {"method added in another file of the package",
       [](const TempTree& t) {
         t.write("app/shapes/square_more.go", "package shapes\n\nfunc (s Square) Diagonal() float64 { return s.Side * 1.41 }\n");
       }, 6},
      {"method removed: the type no longer satisfies the interface",
       [](const TempTree& t) {
         replace(t, "app/shapes/square.go", "\n\nfunc (s Square) Perimeter() float64 { return 4 * s.Side }", "");
       }, 3},
      {"file moved between packages",
       [](const TempTree& t) {
         std::filesystem::remove(t.path("app/shapes/round.go"));
         t.write("app/report/round.go",
                 "package report\n\nimport \"example.com/app/shapes\"\n\n"
                 "// Round makes a square of the whole.\nfunc Round(x float64) shapes.Square { return shapes.Square{Side: x} }\n");
         replace(t, "app/report/report.go", "shapes.Round(Sum())", "Round(Sum())");
       }, 3},
      {"new package imported",
       [](const TempTree& t) {
         t.write("app/units/units.go", "package units\n\n// Metre is one.\nfunc Metre() float64 { return 1 }\n");
         replace(t, "app/shapes/util.go", "package shapes\n", "package shapes\n\nimport \"example.com/app/units\"\n");
         replace(t, "app/shapes/util.go", "func unit() float64 { return 1 }", "func unit() float64 { return units.Metre() }");
       }, 3},
      {"python edit beside the Go module",
       [](const TempTree& t) { replace(t, "jobs/util.py", "if x]", "if x is not None]"); }, 3, "c_cpp go"},
  };
  follow_go_edits(std::span<const Case>(cases), [](const TempTree& t, const Case& c, const Built& after) {
    EXPECT_EQ(reused_line(after.err), c.reused) << after.err;
    const Built cold = build(t, false);
    expect_same(after.result, cold.result);
    expect_same(build(t, true).result, cold.result);
    EXPECT_EQ(implements_edges(cold.result), c.implements);
  });
}

// Edits of names other files call or import, each applied to the tree the
// one before left: the incremental build equals the cold build of the
// edited tree after every one.
TEST(IncrementalEditsTest, GoEditsOfCalledNamesGiveTheColdGraph) {
  struct Case {
    const char* name;
    std::function<void(const TempTree&)> edit;
  };
  const Case cases[] = {
      {"body edit that leaves the call sites as they were",
       [](const TempTree& t) { replace(t, "app/report/report.go", "Round(Sum())", "Round(Sum() + 1)"); }},
      {"body only", [](const TempTree& t) { replace(t, "app/report/report.go", "Sum() + 1", "Sum() + Sum()"); }},
      {"function appended that nothing calls",
       [](const TempTree& t) { replace(t, "app/shapes/round.go", "int(x) }", "int(x) }\n\nfunc edited() int { return 1 }\n"); }},
      {"new function another file of the package calls",
       [](const TempTree& t) {
         replace(t, "app/shapes/util.go", "func unit()", "func half(x float64) float64 { return x / 2 }\n\nfunc unit()");
         replace(t, "app/shapes/round.go", "return int(x)", "return int(half(x))");
       }},
      {"function renamed that another package calls",
       [](const TempTree& t) {
         replace(t, "app/shapes/round.go", "func Round(", "func RoundDown(");
         replace(t, "app/report/report.go", "shapes.Round(", "shapes.RoundDown(");
       }},
      {"function renamed under a caller that is left as it was",
       [](const TempTree& t) { replace(t, "app/report/report.go", "func Sum()", "func Summed()"); }},
      {"changed import",
       [](const TempTree& t) {
         replace(t, "app/cmd/main.go", "import \"example.com/app/report\"",
                 "import (\n\t\"example.com/app/report\"\n\t\"example.com/app/shapes\"\n)");
         replace(t, "app/cmd/main.go", "println(report.Sum())", "println(report.Summed(), shapes.RoundDown(1))");
       }},
      {"deleted file of functions",
       [](const TempTree& t) {
         std::filesystem::remove(t.path("app/shapes/round.go"));
         replace(t, "app/report/report.go", "shapes.RoundDown(Sum() + Sum())", "int(Summed())");
         replace(t, "app/cmd/main.go", "shapes.RoundDown(1)", "shapes.Total(nil)");
       }},
      {"new file of functions",
       [](const TempTree& t) { t.write("app/shapes/twice.go", "package shapes\n\nfunc Twice(x float64) float64 { return 2 * x }\n"); }},
      {"new method: the type now satisfies the interface",
       [](const TempTree& t) {
         replace(t, "app/shapes/square.go", "return s.Side * s.Side }",
                 "return s.Side * s.Side }\n\nfunc (s Square) Perimeter() float64 { return 4 * s.Side }");
       }},
      {"field type changed",
       [](const TempTree& t) { replace(t, "app/shapes/circle.go", "R float64", "R float32"); }},
      {"body only, after a changed field type",
       [](const TempTree& t) { replace(t, "app/shapes/util.go", "x * unit()", "x * unit() * unit()"); }},
  };
  follow_go_edits(std::span<const Case>(cases), [](const TempTree& t, const Case&, const Built& after) {
    expect_same(after.result, build(t, false).result);
  });
}

// How the Go build came by its implements edges, as its timing line says:
// "kept" from the previous run, "made" by the steps.
std::string go_implements(const std::string& err) {
  const auto at = err.find(" implements=");
  if (at == std::string::npos) return "<none>";
  return err.substr(at + 12, 4);
}

// The Go implements steps' output is kept through edits that leave the
// declarations as they were, and made again after any that do not; either
// way the graph is the cold one. A damaged kept file is made again, and
// purging the cache removes it.
TEST(IncrementalEditsTest, GoImplementsAreKeptThroughBodyEdits) {
  struct Case {
    const char* name;
    std::function<void(const TempTree&)> edit;
    const char* implements;
  };
  const Case cases[] = {
      {"body only", [](const TempTree& t) { replace(t, "app/shapes/util.go", "x * unit()", "x * unit() * 2"); }, "kept"},
      {"function appended",
       [](const TempTree& t) { replace(t, "app/shapes/round.go", "int(x) }", "int(x) }\n\nfunc edited() int { return 1 }\n"); },
       "kept"},
      {"interface method signature",
       [](const TempTree& t) { replace(t, "app/shapes/shape.go", "\tPerimeter() float64\n", "\tPerimeter() float32\n"); },
       "made"},
      {"body only, after it", [](const TempTree& t) { replace(t, "app/shapes/util.go", "x * unit() * 2", "x * 2"); }, "kept"},
      {"method added to a struct",
       [](const TempTree& t) {
         replace(t, "app/shapes/square.go", "return s.Side * s.Side }",
                 "return s.Side * s.Side }\n\nfunc (s Square) Perimeter() float32 { return 4 }");
       },
       "made"},
      {"damaged kept file, then a body edit",
       [](const TempTree& t) {
         t.write(*group_reuse::kept_rel("go.implements"), "damaged");
         replace(t, "app/shapes/util.go", "x * 2", "x * 3");
       },
       "made"},
      {"body only, once more", [](const TempTree& t) { replace(t, "app/shapes/util.go", "x * 3", "x * 4"); }, "kept"},
  };
  TempTree t;
  make_go_repo(t);
  EXPECT_EQ(go_implements(build(t, true).err), "made");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.edit(t);
    const Built after = build(t, true);
    EXPECT_EQ(go_implements(after.err), c.implements) << after.err;
    expect_same(after.result, build(t, false).result);
  }
  // Square now satisfies Shape, and Circle, whose Perimeter kept its type,
  // no longer does: the type's edge and one per method.
  EXPECT_EQ(implements_edges(build(t, false).result), 3u);
  const auto kept = t.path(*group_reuse::kept_rel("go.implements"));
  ASSERT_TRUE(std::filesystem::exists(kept));
  ASSERT_FALSE(cache::ParseCache::purge(t.str()));
  EXPECT_FALSE(std::filesystem::exists(kept));
}

// In a repository of several groups, a run that serves the Go group from
// the store leaves the implements output it did not ask for in place: the
// next Go body edit keeps it.
TEST(IncrementalEditsTest, GoImplementsOutlastARunThatReusesTheGoGroup) {
  TempTree t;
  make_repo(t);
  t.write("server/store/shape.go",
          "package store\n\ntype Shape interface{ Area() int }\n\ntype Box struct{}\n\n"
          "func (Box) Area() int { return 1 }\n");
  EXPECT_EQ(go_implements(build(t, true).err), "made");
  replace(t, "jobs/util.py", "if x]", "if x is not None]");
  const Built python_edit = build(t, true);
  EXPECT_EQ(go_implements(python_edit.err), "<none>");
  EXPECT_EQ(reused_line(python_edit.err), "c_cpp go typescript");
  EXPECT_TRUE(std::filesystem::exists(t.path(*group_reuse::kept_rel("go.implements"))));
  replace(t, "server/store/store.go", "make([]string, n)", "make([]string, n+1)");
  const Built go_edit = build(t, true);
  EXPECT_EQ(go_implements(go_edit.err), "kept") << go_edit.err;
  expect_same(go_edit.result, build(t, false).result);
}

// A kept file reads back only under the context and key it was written for,
// whole.
TEST(IncrementalEditsTest, KeptOutputFileIsCheckedWhole) {
  const snapshot::Fingerprint context{1, 2}, key{3, 4};
  const std::string payload(300, 'x');
  const std::string file = group_reuse::encode_kept(context, key, payload);
  EXPECT_EQ(group_reuse::decode_kept(file, context, key), std::optional<std::string>(payload));
  EXPECT_FALSE(group_reuse::decode_kept(file, {1, 3}, key));
  EXPECT_FALSE(group_reuse::decode_kept(file, context, {3, 5}));
  for (size_t n = 0; n < file.size(); ++n) EXPECT_FALSE(group_reuse::decode_kept(file.substr(0, n), context, key)) << n;
  for (size_t at : {size_t{0}, size_t{16}, size_t{56}, size_t{64}, file.size() - 1}) {
    std::string bad = file;
    bad[at] = static_cast<char>(bad[at] ^ 0x5A);
    EXPECT_FALSE(group_reuse::decode_kept(bad, context, key)) << at;
  }
  EXPECT_EQ(*group_reuse::kept_rel("go.implements"), ".tarv/graph/groups/go.implements.bin");
  EXPECT_FALSE(group_reuse::kept_rel("go"));
  EXPECT_FALSE(group_reuse::kept_rel("../x.y"));
}

// CODE cells of the whole result: those slicing a file's text, and those
// holding a copy of their own.
std::pair<size_t, size_t> code_cells(const GenerateResult& r) {
  std::pair<size_t, size_t> n;
  for (const auto& g : r.graph.repos)
    for (const auto& node : g.nodes)
      for (const auto& c : node.cells)
        if (c.cell_type == tarv_code_domain::cell_type::CODE) ++(c.payload.shared_text() ? n.first : n.second);
  return n;
}

// Groups taken from the store slice the files' texts as a cold build does,
// rather than holding copies.
TEST(IncrementalEditsTest, ReusedGroupsShareTheFileTexts) {
  TempTree t;
  make_repo(t);
  build(t, true);
  replace(t, "jobs/util.py", "if x]", "if x > 1]");
  const Built after = build(t, true);
  ASSERT_EQ(reused_line(after.err), "c_cpp go typescript");
  const Built cold = build(t, false);
  expect_same(after.result, cold.result);
  const auto [shared, owned] = code_cells(after.result);
  EXPECT_GT(shared, 0u);
  EXPECT_EQ(code_cells(after.result), code_cells(cold.result)) << shared << " shared, " << owned << " owned";
}

// A damaged or stale group file is rebuilt, the file of a group gone is
// removed, and purging the cache takes the group files with it.
TEST(IncrementalEditsTest, DamagedGroupFilesAreRebuiltAndPurged) {
  TempTree t;
  make_repo(t);
  build(t, true);
  const auto go = t.path(*group_reuse::group_rel("go"));
  ASSERT_TRUE(std::filesystem::exists(go));
  t.write(*group_reuse::group_rel("go"), "not a graph");
  replace(t, "jobs/util.py", "if x]", "if x != 0]");
  const Built after = build(t, true);
  EXPECT_EQ(reused_line(after.err), "c_cpp typescript");
  expect_same(after.result, build(t, false).result);
  // A group gone from the repository leaves no file behind.
  const auto python = t.path(*group_reuse::group_rel("python"));
  ASSERT_TRUE(std::filesystem::exists(python));
  std::filesystem::remove(t.path("jobs/tasks.py"));
  std::filesystem::remove(t.path("jobs/util.py"));
  EXPECT_EQ(reused_line(build(t, true).err), "c_cpp go typescript");
  EXPECT_FALSE(std::filesystem::exists(python));
  ASSERT_FALSE(cache::ParseCache::purge(t.str()));
  EXPECT_FALSE(std::filesystem::exists(go));
}

TEST(IncrementalEditsTest, TheDominantGroupIsNotKept) {
  EXPECT_FALSE(group_reuse::dominant(1, 10));
  EXPECT_FALSE(group_reuse::dominant(89, 100));
  EXPECT_TRUE(group_reuse::dominant(90, 100));
  EXPECT_TRUE(group_reuse::dominant(7312, 7442));
  EXPECT_FALSE(group_reuse::dominant(0, 0));
  EXPECT_FALSE(group_reuse::group_rel("../go"));
  EXPECT_EQ(*group_reuse::group_rel("c_cpp"), ".tarv/graph/groups/c_cpp.bin");
}

// The lines a build prints of what its file extractors counted.
std::string count_lines(const std::string& err) {
  std::string out;
  size_t at = 0;
  while (at < err.size()) {
    size_t end = err.find('\n', at);
    if (end == std::string::npos) end = err.size();
    const std::string_view line = std::string_view(err).substr(at, end - at);
    if (line.starts_with("[contract") || line.starts_with("[schema-fields]")) out.append(line).push_back('\n');
    at = end + 1;
  }
  return out;
}

// Contract, schema and protobuf files are served from the parse cache while
// unchanged and read again once edited; the graph and the counts the build
// prints of them stay a cold build's.
TEST(IncrementalEditsTest, DataFilesAreReusedUntilEdited) {
  TempTree t;
  make_repo(t);
  t.write("api/openapi.json",
          R"({"openapi":"3.0.3","info":{"title":"pets","version":"1"},"paths":{"/pets/{id}":{"get":{)"
          R"("operationId":"getPet","responses":{"200":{"content":{"application/json":{"schema":)"
          R"({"type":"object","properties":{"id":{"type":"integer"}}}}}}}}}}})");
  t.write("api/pact.json",
          R"({"consumer":{"name":"web"},"provider":{"name":"pets"},"interactions":[{"description":"one pet",)"
          R"("request":{"method":"GET","path":"/pets/1"},"response":{"status":200}}]})");
  t.write("proto/shop.proto", "syntax = \"proto3\";\npackage shop;\n\nmessage Order {\n  string id = 1;\n}\n\n"
                              "service Shop {\n  rpc Get(Order) returns (Order);\n}\n");
  t.write("schemas/order.avsc", R"({"type":"record","name":"Placed","fields":[{"name":"id","type":"string"}]})");
  build(t, true);
  const cache::ParseCache stored = cache::ParseCache::load(t.str());
  for (const char* path : {"api/openapi.json", "api/pact.json", "proto/shop.proto", "schemas/order.avsc"})
    EXPECT_EQ(stored.entries().count(path), 1u) << path;

  // An edit elsewhere: the data files are served from the cache.
  replace(t, "server/store/store.go", "make([]string, n)", "make([]string, n+2)");
  const Built elsewhere = build(t, true);
  EXPECT_NE(elsewhere.err.find(" reparsed=1 evicted=0"), std::string::npos) << elsewhere.err;
  const Built cold = build(t, false);
  expect_same(elsewhere.result, cold.result);
  EXPECT_NE(count_lines(cold.err).find("[contract] files=2"), std::string::npos) << cold.err;
  EXPECT_NE(count_lines(cold.err).find("proto_messages=1"), std::string::npos) << cold.err;
  EXPECT_EQ(count_lines(elsewhere.err), count_lines(cold.err));

  struct Edit {
    const char* path;
    const char* from;
    const char* to;
  };
  const Edit edits[] = {
      {"api/openapi.json", "/pets/{id}", "/pets/{petId}"},
      {"api/pact.json", "/pets/1", "/pets/2"},
      {"proto/shop.proto", "string id = 1;", "string id = 1;\n  int64 total = 2;"},
      {"schemas/order.avsc", R"("name":"id")", R"("name":"key")"},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.path);
    replace(t, e.path, e.from, e.to);
    const Built after = build(t, true);
    EXPECT_NE(after.err.find(" reparsed=1 evicted=0"), std::string::npos) << after.err;
    const Built edited_cold = build(t, false);
    expect_same(after.result, edited_cold.result);
    EXPECT_EQ(count_lines(after.err), count_lines(edited_cold.err));
  }
}

// Configuration files (YAML descriptors, .env files, Dockerfiles, .NET
// settings, module manifests), whether the cache keeps their records or they
// are read again: an edit elsewhere and an edit of each give the cold graph.
TEST(IncrementalEditsTest, ConfigFilesGiveTheColdGraphThroughEdits) {
  TempTree t;
  make_repo(t);
  t.write("deploy/app.yaml",
          "apiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: server\nspec:\n  template:\n    spec:\n"
          "      containers:\n        - name: server\n          image: shop/server:1\n          env:\n"
          "            - name: API_URL\n              value: http://api\n            - name: DB_PASSWORD\n"
          "              value: hunter2\n---\napiVersion: batch/v1\nkind: CronJob\nmetadata:\n  name: nightly\n"
          "spec:\n  schedule: \"0 3 * * *\"\n  jobTemplate:\n    spec:\n      template:\n        spec:\n"
          "          containers:\n            - name: nightly\n              image: shop/jobs:1\n");
  t.write(".env", "API_URL=http://localhost\nAPI_TOKEN=abc\n");
  t.write("server/Dockerfile", "FROM golang:1.22\nENV MODE=prod\nEXPOSE 8080\nCMD [\"./server\"]\n");
  t.write("svc/appsettings.json", R"({"Logging":{"LogLevel":{"Default":"Information"}},"AllowedHosts":"*"})");
  const Built first = build(t, true);
  // Every kind is read: the job, the settings and the definitions of each file.
  EXPECT_NE(first.err.find("[cron] k8s docs=2 jobs=1"), std::string::npos) << first.err;
  EXPECT_NE(first.err.find("[config] settings file=svc/appsettings.json keys=2"), std::string::npos) << first.err;
  const cache::ParseCache stored = cache::ParseCache::load(t.str());
  for (const char* path : {".env", "server/Dockerfile"}) EXPECT_EQ(stored.entries().count(path), 1u) << path;

  replace(t, "server/store/store.go", "make([]string, n)", "make([]string, n+3)");
  const Built elsewhere = build(t, true);
  EXPECT_NE(elsewhere.err.find(" reparsed=1 evicted=0"), std::string::npos) << elsewhere.err;
  expect_same(elsewhere.result, build(t, false).result);

  struct Edit {
    const char* path;
    const char* from;
    const char* to;
  };
  const Edit edits[] = {
      {"deploy/app.yaml", "value: http://api", "value: http://api.internal"},
      {"deploy/app.yaml", "0 3 * * *", "30 4 * * *"},
      {".env", "API_URL=http://localhost", "API_URL=http://localhost:8080\nREGION=eu"},
      {"server/Dockerfile", "ENV MODE=prod", "ENV MODE=staging"},
      {"svc/appsettings.json", R"("AllowedHosts":"*")", R"("AllowedHosts":"shop.example")"},
      {"server/go.mod", "module example.com/server\n", "module example.com/server\n\nrequire github.com/gin-gonic/gin v1.9.1\n"},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(std::string(e.path) + ": " + e.to);
    replace(t, e.path, e.from, e.to);
    const Built after = build(t, true);
    const Built edited_cold = build(t, false);
    expect_same(after.result, edited_cold.result);
    // The next re-run, with nothing edited, still gives the cold graph.
    expect_same(build(t, true).result, edited_cold.result);
  }
}

}  // namespace build_incremental_edits_test
}  // namespace tarv_engine::build
