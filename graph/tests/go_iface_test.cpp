// Implicit interface satisfaction in Go builds, and the directory import
// graph it relates packages with.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graph/src/build_tasks.h"
#include "graph/tests/go_fixture.h"

namespace tarv_graph::testing {
namespace go_iface_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string import_of(std::string_view dir) { return "import \"example.com/app/" + std::string(dir) + "\"\n"; }

TEST(GoDirImportGraph, ReachesThroughImports) {
  build::DirImportGraph d;
  d.dir_imports = {{"a", {"b"}}, {"b", {"a"}}, {"c", {"x"}}, {"s1", {"shared"}}, {"s2", {"shared"}}};
  EXPECT_THAT(d.start("none"), IsEmpty());
  EXPECT_FALSE(d.reaches(d.start("none"), "none"));
  EXPECT_TRUE(d.reaches({"none"}, "none"));  // reflexive
  EXPECT_TRUE(d.reaches(d.start("a"), "a"));  // around the cycle
  EXPECT_EQ(d.reach.at("b"), (build::DirImportGraph::Dirs{"a", "b"}));
  EXPECT_TRUE(d.reaches({"a", "c"}, "x"));
  EXPECT_FALSE(d.reaches(d.start("s1"), "s2"));
  EXPECT_FALSE(d.reaches(d.start("s2"), "s1"));
  // From a directory's own imports, the same answers as from its start list,
  // and from the shared closure table.
  build::DirImportGraph::Closures memo;
  const build::DirClosures table(d);
  for (std::string_view from : {"a", "b", "c", "s1", "s2", "none"})
    for (std::string_view to : {"a", "b", "x", "shared", "s1", "none"}) {
      EXPECT_EQ(d.reaches_from(from, to, memo), d.reaches(d.start(from), to)) << from << " -> " << to;
      EXPECT_EQ(table.reaches_from(from, to, memo), d.reaches(d.start(from), to)) << from << " -> " << to;
    }
  // A memoised closure is not walked again.
  d.dir_imports["b"].insert("late");
  EXPECT_FALSE(d.reaches({"b"}, "late"));
}

// A chain longer than one row word, with a branch back to its middle: the
// table answers as the walk does on both sides of every word boundary; a
// graph too large for the table is walked, with the same answers.
TEST(GoDirImportGraph, ClosureTableAnswersAsTheWalk) {
  auto dir = [](size_t i) { return "d" + std::to_string(i); };
  for (size_t dirs : {size_t{150}, build::DirClosures::kMaxDirs + 1}) {
    SCOPED_TRACE(dirs);
    build::DirImportGraph d;
    for (size_t i = 0; i + 1 < dirs; ++i) d.dir_imports[dir(i)].insert(dir(i + 1));
    d.dir_imports[dir(dirs - 1)].insert(dir(70));
    d.dir_imports["side"].insert(dir(64));
    const build::DirClosures table(d);
    EXPECT_EQ(table.tabled(), dirs <= build::DirClosures::kMaxDirs);
    build::DirImportGraph::Closures memo, walked;
    size_t reached = 0;
    for (size_t i = 0; i < 150; i += 7)
      for (size_t j : {0, 1, 63, 64, 65, 69, 70, 127, 128, 149}) {
        const bool walk = d.reaches_from(dir(i), dir(j), walked);
        reached += walk;
        EXPECT_EQ(table.reaches_from(dir(i), dir(j), memo), walk) << i << " -> " << j;
      }
    EXPECT_GT(reached, 0u);
    EXPECT_TRUE(table.reaches_from("side", dir(dirs - 1), memo));
    EXPECT_FALSE(table.reaches_from("side", dir(63), memo));
    EXPECT_FALSE(table.reaches_from(dir(dirs - 1), dir(69), memo));
    EXPECT_TRUE(table.reaches_from(dir(dirs - 1), dir(dirs - 1), memo));  // around the cycle
    EXPECT_FALSE(table.reaches_from("unknown", dir(1), memo));
    EXPECT_FALSE(table.reaches_from(dir(1), "unknown", memo));
  }
}

// The type-level IMPLEMENTS edges, "type -> interface [rule]".
std::vector<std::string> type_edges(const types::RepoGraph& g) {
  std::vector<std::string> out;
  for (auto& e : render(g, ec::IMPLEMENTS))
    if (e.find("[method_") != std::string::npos) out.push_back(e);
  return out;
}

struct Row {
  const char* name;
  GoFiles files;
  std::vector<std::string> edges;
  uint64_t one_method = 0, test_side = 0;
};

TEST(GoImplicitInterfaces, PackageRelation) {
  const std::string doer = pkg_line("a/a.go", "type Doer interface { Do() }\n");
  const std::string t = "type T struct{}\nfunc (T) Do() {}\n";
  const std::string edge_t = "b::b::T -> a::a::Doer [method_signature]";
  const Row rows[] = {
      {"unrelated", {{"a/a.go", doer}, {"b/b.go", pkg_line("b/b.go", t)}}, {}, 1, 0},
      {"type imports", {{"a/a.go", doer}, {"b/b.go", pkg_line("b/b.go", import_of("a") + t)}}, {edge_t}},
      {"interface imports",
       {{"a/a.go", pkg_line("a/a.go", import_of("b") + "type Doer interface { Do() }\n")},
        {"b/b.go", pkg_line("b/b.go", t)}},
       {edge_t}},
      {"indirect",
       {{"a/a.go", doer},
        {"b/b.go", pkg_line("b/b.go", import_of("c") + t)},
        {"c/c.go", pkg_line("c/c.go", import_of("a"))}},
       {edge_t}},
      {"common importer",
       {{"a/a.go", doer},
        {"b/b.go", pkg_line("b/b.go", t)},
        {"d/d.go", pkg_line("d/d.go", "import (\n\"example.com/app/a\"\n\"example.com/app/b\"\n)\n")}},
       {edge_t}},
      {"same package", {{"a/a.go", doer}, {"a/t.go", pkg_line("a/t.go", t)}}, {"a::t::T -> a::a::Doer [method_signature]"}},
      {"test type importing",
       {{"a/a.go", doer}, {"b/b_test.go", pkg_line("b/b_test.go", import_of("a") + t)}},
       {"b::b_test::T -> a::a::Doer [method_signature]"}},
      {"test type not importing",
       {{"a/a.go", doer},
        {"b/b.go", pkg_line("b/b.go", import_of("a"))},
        {"b/b_test.go", pkg_line("b/b_test.go", t)}},
       {},
       0,
       1},
      {"two methods, unrelated",
       {{"a/a.go", pkg_line("a/a.go", "type Doer interface {\n\tDo()\n\tUndo()\n}\n")},
        {"b/b.go", pkg_line("b/b.go", t + "func (T) Undo() {}\n")}},
       {edge_t}},
      {"unexported, same package",
       {{"a/a.go", pkg_line("a/a.go", "type doer interface { do() }\n")},
        {"a/t.go", pkg_line("a/t.go", "type T struct{}\nfunc (T) do() {}\n")}},
       {"a::t::T -> a::a::doer [method_signature]"}},
      {"unexported, other package",
       {{"a/a.go", pkg_line("a/a.go", "type doer interface { do() }\n")},
        {"b/b.go", pkg_line("b/b.go", import_of("a") + "type T struct{}\nfunc (T) do() {}\n")}},
       {}},
  };
  for (const auto& row : rows) {
    auto [g, report] = build_go_files(row.files);
    EXPECT_EQ(type_edges(g), row.edges)
        << row.name;
    ASSERT_TRUE(report.implicit) << row.name;
    EXPECT_EQ(report.implicit->one_method, row.one_method) << row.name;
    EXPECT_EQ(report.implicit->test_side, row.test_side) << row.name;
  }
}

// A named type that is no struct has no node: its methods implement the
// interface's methods, under the rules a struct's method set meets.
TEST(GoImplicitInterfaces, NamedTypesThatAreNoStruct) {
  const std::string getter = pkg_line("a/a.go", "type Getter interface { Get(k string) string }\n");
  const std::string source = "type Source map[string]string\nfunc (s Source) Get(k string) string { return s[k] }\n";
  const std::string edge = "b::b::Source::Get -> a::a::Getter::Get [same_name]";
  const Row rows[] = {
      {"func type, same file",
       {{"a/a.go", pkg_line("a/a.go", "type Job interface { Run() }\ntype FuncJob func()\nfunc (f FuncJob) Run() { f() }\n")}},
       {"a::a::FuncJob::Run -> a::a::Job::Run [same_name]"}},
      {"map type, importing", {{"a/a.go", getter}, {"b/b.go", pkg_line("b/b.go", import_of("a") + source)}}, {edge}},
      {"map type, unrelated", {{"a/a.go", getter}, {"b/b.go", pkg_line("b/b.go", source)}}, {}, 1},
      {"signature differs",
       {{"a/a.go", getter},
        {"b/b.go", pkg_line("b/b.go", import_of("a") + "type Source []string\nfunc (s Source) Get(i int) string { return s[i] }\n")}},
       {}},
      {"a required method missing",
       {{"a/a.go", pkg_line("a/a.go", "type Store interface {\n\tGet(k string) string\n\tPut(k, v string)\n}\n")},
        {"b/b.go", pkg_line("b/b.go", import_of("a") + source)}},
       {}},
  };
  for (const auto& row : rows) {
    auto [g, report] = build_go_files(row.files);
    EXPECT_EQ(render(g, ec::IMPLEMENTS), row.edges) << row.name;
    ASSERT_TRUE(report.implicit) << row.name;
    EXPECT_EQ(report.implicit->implements, 0u) << row.name;  // no type-level edge
    EXPECT_EQ(report.implicit->one_method, row.one_method) << row.name;
  }
}

TEST(GoImplicitInterfaces, MethodSets) {
  auto [g, report] = build_go_files({{"p/p.go", pkg_line("p/p.go", R"(
import "io"
type Coded interface {
	error
	Code() int
}
type Wrapped struct{ error }
func (Wrapped) Code() int { return 0 }
type Own struct{}
func (Own) Error() string { return "" }
func (Own) Code() int { return 0 }
type Loud struct{}
func (Loud) Error() string { return "" }
type Both struct {
	error
	Loud
}
func (Both) Code() int { return 0 }
type Wrong struct{}
func (Wrong) Error() string { return "" }
func (Wrong) Code() string { return "" }
type Base interface {
	Close() error
	Name() string
}
type Outer interface {
	Base
	Name() int
}
type Closer struct{}
func (Closer) Close() error { return nil }
func (Closer) Name() int { return 0 }
type Stream interface {
	io.Reader
	Next()
}
type Cursor struct{}
func (Cursor) Next() {}
)")}});
  // Wrapped owns Error through the embedded error; Both loses it (two
  // embedded sources); Wrong's Code differs; Closer matches Outer, whose own
  // Name wins over the embedded one; Stream embeds a type the graph cannot
  // see, so its method set is open.
  EXPECT_THAT(type_edges(g), ::testing::UnorderedElementsAre("p::p::Wrapped -> p::p::Coded [method_signature]",
                                                             "p::p::Own -> p::p::Coded [method_signature]",
                                                             "p::p::Closer -> p::p::Outer [method_signature]"));
  ASSERT_TRUE(report.implicit);
  const auto& r = *report.implicit;
  EXPECT_EQ(r.implements, 3u);
  EXPECT_EQ(r.types, 3u);
  EXPECT_EQ(r.embedded, 1u);
  EXPECT_EQ(r.open, 1u);
  EXPECT_EQ(r.signature, 2u);  // Wrong against Coded, Closer against Base
  EXPECT_EQ(r.pairs, 1u);       // Wrapped, through the built-in error
  EXPECT_EQ(r.from_interface, 0u);
  EXPECT_EQ(r.signature_checked, 3u);
}

// Two Go modules in one repository (services with their own go.mod): a type
// of one satisfies an interface of the other only when its module imports
// the interface's module; without module directories nothing is filtered.
TEST(GoImplicitInterfaces, OtherGoModules) {
  auto modules = tarv_parser_go::GoModules::from_entries({{"a", "example.com/a"}, {"b", "example.com/b"}});
  auto parse = [&](const GoFiles& files) {
    std::vector<FileParse> out;
    for (const auto& [path, src] : files) {
      auto r = tarv_parser_go::parse_file_with_modules(src, path, go_qname(path), modules, kRepo);
      if (auto* fp = std::get_if<FileParse>(&r)) out.push_back(std::move(*fp));
    }
    return out;
  };
  const std::string iface = pkg_line("a/api/api.go", "type Store interface {\n\tGet()\n\tPut()\n}\n");
  const std::string impl = "type Mem struct{}\nfunc (Mem) Get() {}\nfunc (Mem) Put() {}\n";
  const std::string edge_b = "b::impl::impl::Mem -> a::api::api::Store [method_signature]";
  const std::string edge_a = "a::impl::impl::Mem -> a::api::api::Store [method_signature]";
  const std::vector<std::string> dirs{"a", "b"};
  struct ModRow {
    const char* name;
    GoFiles files;
    std::vector<std::string> dirs;
    std::vector<std::string> edges;
    uint64_t other_module;
  };
  const ModRow rows[] = {
      {"unrelated modules", {{"a/api/api.go", iface}, {"b/impl/impl.go", pkg_line("b/impl/impl.go", impl)}}, dirs, {}, 1},
      {"no module table", {{"a/api/api.go", iface}, {"b/impl/impl.go", pkg_line("b/impl/impl.go", impl)}}, {}, {edge_b}, 0},
      {"type's module imports",
       {{"a/api/api.go", iface},
        {"b/impl/impl.go", pkg_line("b/impl/impl.go", "import \"example.com/a/api\"\n" + impl)}},
       dirs,
       {edge_b},
       0},
      {"only the interface's module imports",
       {{"a/api/api.go", pkg_line("a/api/api.go", "import \"example.com/b/impl\"\ntype Store interface {\n\tGet()\n\tPut()\n}\n")},
        {"b/impl/impl.go", pkg_line("b/impl/impl.go", impl)}},
       dirs,
       {},
       1},
      {"same module", {{"a/api/api.go", iface}, {"a/impl/impl.go", pkg_line("a/impl/impl.go", impl)}}, dirs, {edge_a}, 0},
  };
  for (const auto& row : rows) {
    auto [g, report] = build::build_go_passes(kRepo, parse(row.files), row.dirs);
    EXPECT_EQ(type_edges(g), row.edges) << row.name;
    ASSERT_TRUE(report.implicit) << row.name;
    EXPECT_EQ(report.implicit->other_module, row.other_module) << row.name;
    const auto lines = build::go_report_lines(g, report);
    const bool noted = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("other_module=") != std::string::npos;
    });
    EXPECT_EQ(noted, row.other_module > 0) << row.name;
  }
}

TEST(GoImplicitInterfaces, UnrecordedSignatureAndExistingEdge) {
  GoModel m = go_model({{"p/p.go", pkg_line("p/p.go", R"(
type Getter interface{ Get() int }
type Cache struct{}
func (Cache) Get() int { return 0 }
type Store struct{}
func (Store) Get() int { return 0 }
)")}});
  auto& g = m.graph;
  g.nav.method_sigs.erase(id_of(nk::METHOD, "p::p::Cache::Get"));
  NodeId store = id_of(nk::STRUCT, "p::p::Store"), getter = id_of(nk::INTERFACE, "p::p::Getter");
  g.edges.push_back({store, getter, ec::IMPLEMENTS, tarv_core::Confidence::Strong, {}});
  auto report = build::emit_go_implicit_implements(g, m.packages);
  EXPECT_THAT(type_edges(g), ElementsAre("p::p::Cache -> p::p::Getter [method_set]"));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->implements, 1u);
  EXPECT_EQ(report->signature_checked, 0u);
  EXPECT_EQ(g.edges.back().confidence, tarv_core::Confidence::Medium);
}

// J0 embeds J1, which embeds J2, and so on, as deep as embeddings are
// followed; K0 goes one level deeper, and its method set is given up on.
TEST(GoImplicitInterfaces, EmbeddingsDeeperThanFollowedLeaveTheInterfaceOpen) {
  const size_t deep = build::kMaxEmbedDepth;
  std::string src = "type T struct{}\n";
  for (const char* chain : {"J", "K"}) {
    const size_t last = chain[0] == 'J' ? deep : deep + 1;
    for (size_t i = 0; i <= last; ++i) {
      const std::string n = std::to_string(i);
      src += "type " + std::string(chain) + n + " interface {\n";
      if (i < last) src += "\t" + std::string(chain) + std::to_string(i + 1) + "\n";
      src += "\tM" + std::string(chain) + n + "()\n}\nfunc (T) M" + std::string(chain) + n + "() {}\n";
    }
  }
  auto [g, report] = build_go_files({{"p/p.go", pkg_line("p/p.go", src)}});
  const auto edges = type_edges(g);
  auto has = [&](const std::string& iface) {
    return std::find(edges.begin(), edges.end(), "p::p::T -> p::p::" + iface + " [method_signature]") != edges.end();
  };
  EXPECT_TRUE(has("J0"));
  EXPECT_TRUE(has("K1"));
  EXPECT_FALSE(has("K0"));
  EXPECT_EQ(edges.size(), 2 * deep + 2);
  ASSERT_TRUE(report.implicit);
  EXPECT_EQ(report.implicit->open, 1u);
}

// A name that build tags declare in two files of one package: an embedding
// in one of those files means the declaration beside it, so the embedding
// interface requires its methods and the embedding struct owns its
// methods; an embedding in a third file stays ambiguous, leaving the
// interface open and the struct without the methods.
TEST(GoImplicitInterfaces, EmbeddedNameThatBuildTagsDeclareTwice) {
  auto twin = [](const char* file, const std::string& extra = "") {
    return std::pair{std::string(file), pkg_line(file, "type Base interface { Name() string }\n"
                                                       "type Impl struct{}\n"
                                                       "func (Impl) Name() string { return \"\" }\n" +
                                                           extra)};
  };
  const std::string embedders =
      "type Body interface {\n\tBase\n\tBody() int\n}\n"
      "type W struct{ Impl }\nfunc (W) Body() int { return 0 }\n"
      "type Full interface {\n\tName() string\n\tBody() int\n}\n";
  const GoFiles::value_type t{"p/t.go", pkg_line("p/t.go", "type T struct{}\nfunc (T) Name() string { return \"\" }\n"
                                                           "func (T) Body() int { return 0 }\n")};
  struct Case {
    const char* name;
    GoFiles files;
    std::vector<std::string> edges;
    uint64_t open;
  };
  const Case cases[] = {
      {"declared beside the embedding",
       {twin("p/a.go", embedders), twin("p/b.go"), t},
       {"p::a::W -> p::a::Body [method_signature]", "p::a::W -> p::a::Full [method_signature]",
        "p::t::T -> p::a::Body [method_signature]", "p::t::T -> p::a::Full [method_signature]"},
       0},
      {"declared in other files",
       {twin("p/a.go"), twin("p/b.go"), {"p/c.go", pkg_line("p/c.go", embedders)}, t},
       {"p::t::T -> p::c::Full [method_signature]"},
       1},
  };
  for (const auto& c : cases) {
    auto [g, report] = build_go_files(c.files);
    std::vector<std::string> edges;
    for (const auto& e : type_edges(g))
      if (e.find("::Body [") != std::string::npos || e.find("::Full [") != std::string::npos) edges.push_back(e);
    std::sort(edges.begin(), edges.end());
    EXPECT_EQ(edges, c.edges) << c.name;
    ASSERT_TRUE(report.implicit) << c.name;
    EXPECT_EQ(report.implicit->open, c.open) << c.name;
  }
}

TEST(GoImplicitInterfaces, NoInterfacesNoReport) {
  auto [g, report] = build_go_files({{"p/p.go", pkg_line("p/p.go", "type S struct{}\nfunc (S) M() {}\n")}});
  EXPECT_FALSE(report.implicit);
  for (const auto& l : build::go_report_lines(g, report)) EXPECT_THAT(l, ::testing::Not(::testing::HasSubstr("[iface]")));
  auto [g2, report2] = build_go_files({{"p/p.go", pkg_line("p/p.go", "type I interface{ M() }\n")}});
  ASSERT_TRUE(report2.implicit);
  EXPECT_EQ(report2.implicit->interfaces, 1u);
  EXPECT_EQ(report2.implicit->implements, 0u);
}

// An interface owned by more types than one task matches, beside one that
// asks for a rarer name: every type is matched once, and the edges come out
// as on one thread.
TEST(GoImplicitInterfaces, ManyCandidatesAsOnOneThread) {
  std::string src = "type Getter interface{ Get() int }\ntype Named interface {\n\tGet() int\n\tName() string\n}\n";
  constexpr size_t kTypes = 1300;
  for (size_t i = 0; i < kTypes; ++i) {
    const std::string t = "T" + std::to_string(i);
    src += "type " + t + " struct{}\nfunc (" + t + ") Get() " + (i % 3 == 0 ? "string" : "int") + " { return 0 }\n";
    if (i % 5 == 0) src += "func (" + t + ") Name() string { return \"\" }\n";
  }
  const GoFiles files{{"p/p.go", pkg_line("p/p.go", src)}};
  GoModel pooled = go_model(files), serial = go_model(files);
  const auto report = build::emit_go_implicit_implements(pooled.graph, pooled.packages);
  std::optional<build::ImplicitReport> one;
  {
    const build::tasks::SerialScope scope;
    one = build::emit_go_implicit_implements(serial.graph, serial.packages);
  }
  ASSERT_TRUE(report && one);
  // Get() string in every third type; Named needs Name too, in every fifth.
  const size_t getters = kTypes - (kTypes + 2) / 3;
  size_t named = 0;
  for (size_t i = 0; i < kTypes; i += 5) named += i % 3 != 0;
  EXPECT_EQ(report->implements, getters + named);
  EXPECT_EQ(report->signature, kTypes - getters + (kTypes + 4) / 5 - named);
  EXPECT_EQ(report->interfaces, 2u);
  EXPECT_EQ(report->types, getters);
  EXPECT_EQ(render(pooled.graph, ec::IMPLEMENTS), render(serial.graph, ec::IMPLEMENTS));
  EXPECT_EQ(report->implements, one->implements);
  EXPECT_EQ(report->signature, one->signature);
}

}  // namespace go_iface_test
}  // namespace tarv_graph::testing
