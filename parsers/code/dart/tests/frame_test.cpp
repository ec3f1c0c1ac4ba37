// The file frame: the module node, the order of the passes' records, the
// summary lines and the debug switch, and deep input.
#include <cstdlib>
#include <string>

#include "parsers/code/dart/src/parse.h"
#include "parsers/testing/src/parse_fixture.h"

namespace tarv_parser_dart::testing {
namespace frame_test {

using namespace tarv_parser_testing::snippets;
const SnippetParser parse_dart{parse_file, "app::main", "lib/main.dart"};

TEST(DartFrame, EmptyFileHasOnlyTheModule) {
  auto r = parse_dart("");
  ASSERT_EQ(r.fp.nodes.size(), 1u);
  EXPECT_EQ(r.fp.nodes[0].id, id_of(nk::MODULE, "app::main"));
  EXPECT_EQ(cell_text(&r.fp.nodes[0], ct::CODE), "");
  EXPECT_EQ(cell_text(&r.fp.nodes[0], ct::POSITION), R"({"file":"lib/main.dart","start_line":0,"end_line":0})");
  EXPECT_TRUE(r.fp.edges.empty() && r.fp.calls.empty() && r.fp.imports.empty() && r.fp.accessors.empty());
  EXPECT_TRUE(r.facts(id_of(nk::MODULE, "app::main")).empty());
  EXPECT_EQ(r.err, "");
}

TEST(DartFrame, ModuleNameIsTheLastQnameSegment) {
  for (auto [qname, name] : {std::pair{"solo", "solo"}, {"a::b::c", "c"}}) {
    auto r = parse_dart("", qname);
    EXPECT_EQ(r.fp.nav.node_names.at(id_of(nk::MODULE, qname)), name);
  }
}

TEST(DartFrame, ModuleComesFirstAndRoutesLast) {
  auto r = parse_dart(R"(
final router = GoRouter(routes: [GoRoute(path: '/home', builder: (c, s) => Home())]);
class Api { void get() { app.get('/hello', h); http.get('/x'); } }
)");
  ASSERT_GE(r.fp.nodes.size(), 4u);
  EXPECT_EQ(r.fp.nodes[0].id, id_of(nk::MODULE, "app::main"));
  auto n = r.fp.nodes.size();
  EXPECT_EQ(r.fp.nodes[n - 2].id, id_of(nk::ROUTE, "page:/home"));
  EXPECT_EQ(r.fp.nodes[n - 1].id, id_of(nk::ROUTE, "GET /hello"));
}

TEST(DartFrame, SummaryLinesPrintOnTheirCounts) {
  // Only bare calls: no calls line.
  auto quiet = parse_dart("void f() { a(); b(); c(); d(); e(); }");
  EXPECT_EQ(quiet.err, "");
  auto r = parse_dart(R"(
const api = 'https://api.example.com/v1';
class A {
  late final Dio svc = Dio(BaseOptions(baseUrl: api));
  void run() { helper(); svc.get('/users'); }
  void helper() {}
}
void go() { router.get('/svc', h); svc.get('/skip'); }
)");
  EXPECT_EQ(r.err,
            "[dart-dio-receivers] bound=1 endpoints=2 route_skips=2 file=lib/main.dart\n"
            "[dart-dio-base] bases=1 (copy=0) literals=1 file=lib/main.dart\n"
            "[dart-calls] self=1 bare=0 local_skip=0 file=lib/main.dart\n");
}

// Each value needs a fresh process: the switch is read once.
TEST(DartFrame, DebugSwitchValues) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string src = R"(
enum E { a, b(1); void m() {} }
int get port => 80;
void f() { Repo.create(); }
class Repo { static Repo create() => Repo(); }
)";
  for (auto [value, on] : {std::pair{"0", false}, {"", false}, {"1", true}, {"true", true}, {"yes", true}}) {
    EXPECT_EXIT(
        {
          setenv("TARV_DART_DEBUG", value, 1);
          auto r = parse_dart(src);
          bool printed = r.err.find("[dart-top-level]") != std::string::npos;
          std::exit(printed == on ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << "TARV_DART_DEBUG=" << value;
  }
  EXPECT_EXIT(
      {
        setenv("TARV_DART_DEBUG", "1", 1);
        auto r = parse_dart(src);
        bool ok = r.err ==
                  "[dart-type-receivers] recorded=1 file=lib/main.dart\n"
                  "[dart-top-level] bodies=2 accessors=1 bodyless=0 initialisers=0 file=lib/main.dart\n"
                  "[dart-members] mixins=0 extensions=0 extension_types=0 unnamed_ext_containers=0 enum_members=1 "
                  "accessors=0 ctors=0 operators=0 abstract=0 enum_constants=2 file=lib/main.dart\n";
        if (!ok) fprintf(stdout, "%s", r.err.c_str());
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DartFrame, DeepNestingParses) {
  const int depth = 20000;
  std::string src = "void f() { var x = ";
  for (int i = 0; i < depth; ++i) src += "g(";
  src += "1";
  for (int i = 0; i < depth; ++i) src += ")";
  src += "; }\nclass C { void m() { ";
  for (int i = 0; i < depth; ++i) src += "{";
  src += "h();";
  for (int i = 0; i < depth; ++i) src += "}";
  src += " } }\n";
  auto r = parse_dart(src);
  EXPECT_GE(r.fp.calls.size(), 1u);
  EXPECT_EQ(r.count(nk::CLASS, "app::main::C"), 1u);
}

}  // namespace frame_test
}  // namespace tarv_parser_dart::testing
