#include "graph/src/signal.h"

#include <gtest/gtest.h>

#include "graph/tests/merged_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_graph::testing {
namespace signal_test {

// Files app/x.py (rows 0..99 module, 10..20 outer, 10..12 inner, 10..12
// twin), pkg/util.py, web/src/app.js and Foo.java; qnames for the test ids.
struct World {
  MergedGraph g;
  absl::flat_hash_map<NodeId, std::string> names;
  World() {
    RepoBuilder r;
    auto add = [&](tarv_core::NodeKindId kind, std::string q, std::vector<Cell> cells) {
      NodeId id = r.add(kind, q, q.substr(q.rfind(':') == std::string::npos ? 0 : q.rfind(':') + 1), std::nullopt,
                        std::move(cells));
      names[id] = q;
      return id;
    };
    add(nk::MODULE, "x", {pos("app/x.py", 0, 99)});
    add(nk::FUNCTION, "x::outer", {pos("app/x.py", 10, 20)});
    add(nk::FUNCTION, "x::inner", {pos("app/x.py", 10, 12)});
    add(nk::FUNCTION, "x::twin", {pos("app/x.py", 10, 12)});
    add(nk::FUNCTION, "util::helper", {pos("pkg/util.py", 0, 50)});
    add(nk::FUNCTION, "js::handler", {pos("web/src/app.js", 5, 15)});
    add(nk::METHOD, "com::example::Foo::bar", {pos("src/com/example/Foo.java", 16, 16)});
    add(nk::FUNCTION, "main::serve", {pos("srv/app/main.go", 40, 45)});
    add(nk::FUNCTION, "caf\u00e9::brew", {pos("app/caf\u00e9.py", 0, 5)});
    add(nk::METHOD, "php::show", {pos("app/Http/UserController.php", 40, 50)});
    add(nk::METHOD, "cs::place", {pos("src/Shop/OrderService.cs", 30, 45)});
    add(nk::FUNCTION, "shop::main", {pos("lib/src/shop.dart", 0, 20)});
    // A blank after the colon keeps a node out of the position index.
    add(nk::FUNCTION, "x::spaced",
        {{ct::POSITION, CellPayload::json(R"({"file":"app/spaced.py","start_line": 1,"end_line":9})")}});
    add(nk::METHOD, "app::Foo::bar", {});
    add(nk::METHOD, "tests::TestX::test_y", {});
    add(nk::FUNCTION, "lonely", {});
    g = merge({r.take()});
  }
  std::string show(const std::vector<NodeId>& ids) const {
    std::string s;
    for (NodeId id : ids) s += (s.empty() ? "" : " ") + names.at(id);
    return s;
  }
};

TEST(Signal, ResolvesEachKindOfText) {
  World w;
  struct Case {
    std::string text, kind, want;
  };
  std::vector<Case> cases{
      // Stack traces: Python frames, JS and Java tokens, Go paths.
      {"Traceback:\n  File \"/app/x.py\", line 12, in f\n", "stacktrace", "x::inner"},
      {"  File \"/app/x.py\", line 15\n  File \"lib/util.py\", line 3\n", "stacktrace", "x::outer util::helper"},
      {"Error\n  at f (web/src/app.js:10:5)\n  at com.example.Foo.bar(Foo.java:17)", "stacktrace",
       "js::handler com::example::Foo::bar"},
      {"goroutine 1:\n\t/srv/app/main.go:42 +0x1d", "auto", "main::serve"},
      // A file URL (Node's ES modules, Deno) and a Windows drive are part of the path.
      {"Error\n    at f (file:///home/u/web/src/app.js:10:5)\n    at file:///srv/app/caf%C3%A9.py:2:1", "stacktrace",
       "js::handler caf\u00e9::brew"},
      {"Error\n    at f (C:\\ci\\web\\src\\app.js:10:5)\n    at g (file:///D:/ci/app/x.py:11:1)", "stacktrace",
       "js::handler x::inner"},
      {"goroutine 1:\n\tC:/Users/u/srv/app/main.go:42 +0x1d", "auto", "main::serve"},
      // A development server's URL and a bundler's source URL name the source path.
      {"at f (http://localhost:5173/web/src/app.js?t=1700000000:10:5)\nat g (webpack-internal:///./app/x.py:11:1)",
       "stacktrace", "js::handler x::inner"},
      {"at f (https://cdn.example.com/web/src/app.js:10:5) at webpack:///app/x.py:12", "stacktrace",
       "js::handler x::inner"},
      // Dart names a package's file by a package URI, its lib/ left out.
      {"#0      main (package:shop/src/shop.dart:10:5)\n#1      f (dart:core-patch/errors_patch.dart:51:61)",
       "stacktrace", "shop::main"},
      // PHP writes path(line), .NET path:line N.
      {"Stack trace:\n#0 /var/www/app/Http/UserController.php(42): App\\Http\\UserController->show('1')\n#1 {main}",
       "stacktrace", "php::show"},
      {"   at Shop.OrderService.Place(Order o) in C:\\ci\\src\\Shop\\OrderService.cs:line 42", "auto", "cs::place"},
      {"calling obj.method(12) and x.cs:line 3", "stacktrace", ""},
      {"app/x.py:11 app/x.py:12, app/x.py:1", "stacktrace", "x::inner x"},  // repeats listed once
      {"app/spaced.py:3", "stacktrace", ""},
      {"File \"app/x.py\" no line\n", "stacktrace", ""},
      // Diffs: hunk counting, context lines, /dev/null and the path-list fallback.
      {"--- a/app/x.py\n+++ b/app/x.py\t2024\n@@ -1,3 +10,4 @@\n ctx\n ctx\n+added\n", "diff", "x::inner"},
      {"+++ b/app/x.py\n@@ -1 +12 @@\n+a\n\\ No newline at end of file\n+b\n", "diff", "x::inner"},
      {"--- a/app/x.py\n+++ /dev/null\n@@ -1,2 +0,0 @@\n-gone\n", "diff", "<every node of app/x.py>"},
      {"pkg/util.py\n./web\\src\\app.js\nREADME\n", "diff", "util::helper js::handler"},
      // git quotes a path with unusual bytes, its prefix inside the quotes.
      {"--- \"a/app/caf\\303\\251.py\"\n+++ \"b/app/caf\\303\\251.py\"\n@@ -1 +1 @@\n-x\n+y\n", "diff",
       "caf\u00e9::brew"},
      {"+++ b/app/x.py\n@@ -1 +1 @@\n+x\n  File \"app/x.py\", line 12\n", "auto", "x"},  // a diff wins
      // Test ids.
      {"tests/test_a.py::TestX::test_y", "auto", "tests::TestX::test_y"},
      {"Foo::bar", "test", "app::Foo::bar"},
      {"t.py::lonely nothing::here", "test", "lonely"},
      // Unknown kinds.
      {"app/x.py:12", "Diff", ""},
      {"app/x.py:12", "path", ""},
  };
  // The path-list case resolves every node of the file, ascending by id.
  std::vector<NodeId> file_ids;
  for (const auto& [id, q] : w.names)
    if (q == "x" || q == "x::outer" || q == "x::inner" || q == "x::twin") file_ids.push_back(id);
  std::sort(file_ids.begin(), file_ids.end());
  for (Case& c : cases)
    if (c.want == "<every node of app/x.py>") c.want = w.show(file_ids);
  for (const Case& c : cases) {
    tarv_testing::StderrCapture quiet;
    EXPECT_EQ(w.show(signal::resolve_signal(w.g, c.text, c.kind)), c.want) << c.text;
  }
}

TEST(Signal, TestIdsPreferExactThenSuffixThenName) {
  RepoBuilder r;
  NodeId suffix = r.add(nk::METHOD, "app::Foo::bar", "bar");
  NodeId exact = r.add(nk::METHOD, "Foo::bar", "bar");
  NodeId name = r.add(nk::FUNCTION, "bar", "bar");
  MergedGraph g = merge({r.take()});
  signal::Resolver res(g);
  EXPECT_EQ(res.resolve("Foo::bar", "test"), std::vector<NodeId>{exact});
  EXPECT_EQ(res.exact_qname, 1u);
  g.repos[0].nav.node_qnames.erase(exact);
  g.invalidate_derived();
  EXPECT_EQ(signal::Resolver(g).resolve("Foo::bar", "test"), std::vector<NodeId>{suffix});
  g.repos[0].nav.node_qnames.erase(suffix);
  EXPECT_EQ(signal::Resolver(g).resolve("Foo::bar", "test"), std::vector<NodeId>{name});
}

// pytest names a test by its file: test_issue of one issue's module is not
// the test_issue of another, whichever of them ranks first otherwise.
TEST(Signal, TestIdsOfOneNameGoToTheFileTheyName) {
  RepoBuilder r;
  NodeId first = r.add(nk::FUNCTION, "tests::issues::test_356::test_issue", "test_issue", std::nullopt,
                       {pos("tests/issues/test_356.py", 20, 30)});
  NodeId second = r.add(nk::FUNCTION, "tests::issues::test_720::test_issue", "test_issue", std::nullopt,
                        {pos("tests/issues/test_720.py", 30, 40)});
  NodeId method = r.add(nk::METHOD, "tests::test_b::TestX::test_y", "test_y", std::nullopt, {pos("tests/test_b.py", 5, 9)});
  NodeId other = r.add(nk::METHOD, "tests::test_a::TestX::test_y", "test_y", std::nullopt, {pos("tests/test_a.py", 5, 9)});
  NodeId index = r.add(nk::METHOD, "lib::api::Set::[]", "[]", std::nullopt, {pos("lib/api.rb", 1, 3)});
  MergedGraph g = merge({r.take()});
  struct Case {
    std::string id;
    NodeId want;
  };
  const std::vector<Case> cases{
      {"tests/issues/test_356.py::test_issue", first},
      {"tests/issues/test_720.py::test_issue", second},
      {"/ci/checkout/tests/issues/test_720.py::test_issue", second},
      {"tests/test_a.py::TestX::test_y", other},
      {"tests/test_b.py::TestX::test_y", method},
      {"tests/test_c.py::TestX::test_y", g.pick_primary(std::vector<NodeId>{method, other}).value()},  // no such file
      // A parametrised run is its function's.
      {"tests/test_b.py::TestX::test_y[1.5-x]", method},
      {"tests/issues/test_720.py::test_issue[case::b]", second},
      {"lib/api.rb::Set::[]", index},  // a method named [] is no parameter
  };
  for (const Case& c : cases) {
    tarv_testing::StderrCapture quiet;
    EXPECT_EQ(signal::resolve_signal(g, c.id, "test"), std::vector<NodeId>{c.want}) << c.id;
  }
}

TEST(Signal, FramesPickTheTightestSpanAndCountTheMatchKind) {
  World w;
  signal::Resolver r(w.g);
  auto name = [&](std::optional<NodeId> id) { return id ? w.names.at(*id) : std::string("-"); };
  EXPECT_EQ(name(r.resolve_frame("app/x.py", 11)), "x::inner");  // inner and twin tie: indexed first
  EXPECT_EQ(name(r.resolve_frame("/abs/app/x.py", 21)), "x::outer");
  EXPECT_EQ(r.path_suffix, 2u);
  EXPECT_EQ(name(r.resolve_frame("lib/util.py", 1)), "util::helper");
  EXPECT_EQ(r.basename_fallback, 1u);
  EXPECT_EQ(name(r.resolve_frame("app/x.py", 500)), "-");
  EXPECT_EQ(name(r.resolve_frame("app/x.py", 0)), "x");  // line 0 reads as row 0
}

// Over many blocks of nodes, each file's nodes interleaved with another's
// and two same-named files in different directories: a tie goes to the node
// indexed first, whichever block holds it, and a path picks its own file.
TEST(Signal, FramesOfALargeGraphTieInNodeOrderAcrossBlocks) {
  RepoBuilder r;
  absl::flat_hash_map<NodeId, std::string> names;
  constexpr int kNodes = 40000;
  for (int i = 0; i < kNodes; ++i) {
    const std::string file = i % 3 == 0 ? "a/m.go" : i % 3 == 1 ? "b/m.go" : "c/f" + std::to_string(i % 50) + ".go";
    const std::string q = "n" + std::to_string(i);
    names[r.add(nk::FUNCTION, q, q, std::nullopt, {pos(file, 100 + i % 7, 200)})] = q;
  }
  MergedGraph g = merge({r.take()});
  signal::Resolver res(g);
  auto name = [&](std::optional<NodeId> id) { return id ? names.at(*id) : std::string("-"); };
  // Every node of a/m.go at rows 106..200 spans 94 rows; the first is n6.
  EXPECT_EQ(name(res.resolve_frame("a/m.go", 150)), "n6");
  EXPECT_EQ(name(res.resolve_frame("/x/b/m.go", 150)), "n13");
  EXPECT_EQ(res.path_suffix, 2u);
  EXPECT_EQ(name(res.resolve_frame("z/m.go", 107)), "n6");  // base name alone: the first indexed
  EXPECT_EQ(res.basename_fallback, 1u);
  EXPECT_EQ(name(res.resolve_frame("c/f49.go", 202)), "-");
  EXPECT_EQ(name(res.resolve_frame("c/f49.go", 150)), "n1049");
}

// Two services hold a Foo.java each; the one of the other package covers the
// frame's line more tightly. A JVM frame's package picks its own file; a
// package no directory holds falls back on the base name alone.
TEST(Signal, JvmFramesTellSameNamedFilesApartByPackage) {
  RepoBuilder r;
  NodeId a = r.add(nk::CLASS, "a::Foo", "Foo", std::nullopt, {pos("svc-a/src/main/java/com/shop/a/Foo.java", 3, 60)});
  NodeId b = r.add(nk::CLASS, "b::Foo", "Foo", std::nullopt, {pos("svc-b/src/main/java/com/shop/b/Foo.java", 3, 20)});
  NodeId kt = r.add(nk::FUNCTION, "k::run", "run", std::nullopt, {pos("svc-k/src/main/kotlin/com/shop/k/Run.kt", 0, 9)});
  MergedGraph g = merge({r.take()});
  struct Case {
    std::string frame;
    std::optional<NodeId> want;
  };
  const std::vector<Case> cases{
      {"\tat com.shop.a.Foo.<init>(Foo.java:10)", a},
      {"\tat com.shop.b.Foo.<init>(Foo.java:10)", b},
      {"\tat app//com.shop.a.Foo$Inner.lambda$run$0(Foo.java:10)", a},
      {"\tat java.base/com.shop.a.Foo.get(Foo.java:10)", a},
      {"\tat com.shop.k.RunKt.run(Run.kt:2)", kt},
      {"\tat com.other.Foo.get(Foo.java:10)", b},  // no such directory: the tightest Foo.java
      {"\tat Foo.get(Foo.java:10)", b},            // no package at all
  };
  for (const Case& c : cases) {
    tarv_testing::StderrCapture quiet;
    std::vector<NodeId> want;
    if (c.want) want.push_back(*c.want);
    EXPECT_EQ(signal::resolve_signal(g, "java.lang.IllegalStateException\n" + c.frame, "stacktrace"), want) << c.frame;
  }
}

// Same-named files where one path ends the other: a path picks the file it
// names, or the one that shares most of its directories, before a tighter
// span in a file that merely ends the same way. An installed package's frame
// (site-packages/celery/...) finds its file in a src/ layout.
TEST(Signal, FilePathsPickTheFileTheyNameBest) {
  RepoBuilder r;
  absl::flat_hash_map<NodeId, std::string> names;
  auto add = [&](std::string q, std::string_view file, uint32_t start, uint32_t end) {
    NodeId id = r.add(nk::FUNCTION, q, q, std::nullopt, {pos(file, start, end)});
    names[id] = q;
    return id;
  };
  add("getattr", "db/backends/utils.py", 15, 30);
  add("gis_template", "contrib/gis/db/backends/utils.py", 18, 22);
  add("root_patch", "__init__.py", 95, 110);
  add("root_tail", "__init__.py", 129, 131);
  NodeId backend = add("backend", "backends/database/__init__.py", 50, 140);
  NodeId extended = add("extended", "backends/database/__init__.py", 98, 104);
  add("mark_failure", "src/celery/backends/base.py", 160, 180);
  add("pool_active", "src/celery/concurrency/base.py", 165, 172);
  MergedGraph g = merge({r.take()});
  auto show = [&](const std::vector<NodeId>& ids) {
    std::string s;
    for (NodeId id : ids) s += (s.empty() ? "" : " ") + names.at(id);
    return s;
  };
  struct Case {
    std::string text, kind, want;
  };
  const std::vector<Case> cases{
      {"db/backends/utils.py:21", "stacktrace", "getattr"},
      {"+++ b/db/backends/utils.py\n@@ -21,0 +21,1 @@\n+x\n", "diff", "getattr"},
      {"contrib/gis/db/backends/utils.py:21", "stacktrace", "gis_template"},
      {"__init__.py:101", "stacktrace", "root_patch"},
      {"+++ b/backends/database/__init__.py\n@@ -131 +131 @@\n+x\n", "diff", "backend"},
      {"/srv/app/backends/database/__init__.py:101", "stacktrace", "extended"},
      {"  File \"/usr/lib/python3/dist-packages/celery/backends/base.py\", line 170, in mark\n", "stacktrace",
       "mark_failure"},
      {"/x/celery/concurrency/base.py:167", "stacktrace", "pool_active"},
      {"lib/other/base.py:167", "stacktrace", "pool_active"},  // base name alone: the tightest, as before
      {"backends/database/__init__.py\n", "diff", show(backend < extended ? std::vector{backend, extended}
                                                                          : std::vector{extended, backend})},
  };
  for (const Case& c : cases) {
    tarv_testing::StderrCapture quiet;
    EXPECT_EQ(show(signal::resolve_signal(g, c.text, c.kind)), c.want) << c.text;
  }
}

TEST(Signal, Diagnostics) {
  World w;
  {
    tarv_testing::StderrCapture cap;
    signal::resolve_signal(w.g, "Foo::bar app/x.py", "test");
    EXPECT_EQ(cap.take(), "");
  }
  {
    tarv_testing::StderrCapture cap;
    signal::resolve_signal(w.g, "x::inner lib/util.py:3", "test");
    EXPECT_EQ(cap.take(), "[resolve] test-id exact-qname tokens=1\n");
  }
  {
    tarv_testing::StderrCapture cap;
    signal::resolve_signal(w.g, "app/x.py:11 lib/util.py:3", "stacktrace");
    EXPECT_EQ(cap.take(), "[resolve] file signal: path-suffix=1 basename-fallback=1\n");
  }
  {
    tarv_testing::StderrCapture cap;
    std::vector<std::pair<std::string, std::string>> batch{
        {"app/x.py:11", "stacktrace"}, {"nothing", "auto"}, {"x::inner", "test"}};
    auto out = signal::resolve_signals(w.g, batch);
    EXPECT_EQ(out.size(), 3u);
    EXPECT_EQ(cap.take(), "[resolve] batch items=3 resolved=2 path-suffix=1 basename-fallback=0 exact-qname=1\n");
  }
  tarv_testing::StderrCapture cap;
  EXPECT_TRUE(signal::resolve_signals(w.g, {}).empty());
  EXPECT_EQ(cap.take(), "");
}

TEST(Signal, PathHelpers) {
  using signal::path_tail_matches;
  EXPECT_TRUE(path_tail_matches("src/a.py", "a.py"));
  EXPECT_TRUE(path_tail_matches("src/a.py", "x/src/a.py"));
  EXPECT_TRUE(path_tail_matches("src/a.py", "src/a.py"));
  EXPECT_FALSE(path_tail_matches("src/a.py", "xsrc/a.py"));
  EXPECT_FALSE(path_tail_matches("src/a.py", "rc/a.py"));
  EXPECT_FALSE(path_tail_matches("", ""));
  using Fit = signal::PathFit;
  EXPECT_EQ(signal::path_fit("db/backends/utils.py", "db/backends/utils.py"), (Fit{3, true}));
  EXPECT_EQ(signal::path_fit("contrib/gis/db/backends/utils.py", "db/backends/utils.py"), (Fit{3, false}));
  EXPECT_EQ(signal::path_fit("__init__.py", "backends/database/__init__.py"), (Fit{1, true}));
  EXPECT_EQ(signal::path_fit("src/a.py", "/x//src\\a.py"), (Fit{2, true}));
  EXPECT_EQ(signal::path_fit("a.py", "b.py"), (Fit{0, false}));
  EXPECT_LT((Fit{1, true}), (Fit{2, false}));
  EXPECT_EQ(signal::normalize_query_path(" ././a\\b "), "a/b");
  EXPECT_EQ(signal::normalize_query_path("./"), "");
  EXPECT_EQ(signal::normalize_query_path("../a"), "../a");
  const std::pair<std::string_view, std::string_view> headers[] = {
      {" b/src/a.py\t2024-01-01 ", "src/a.py"},
      {"/dev/null", "/dev/null"},
      {"a.py", "a.py"},
      {R"("b/pkg/caf\303\251.py")", "pkg/caf\u00e9.py"},
      {R"("b/say \"hi\"\\.py"	)", "say \"hi\"\\.py"},
      {R"("b/tab\tnl\n.py")", "tab\tnl\n.py"},
      {R"("b/odd\q.py")", R"("b/odd\q.py")"},  // not git's quoting: left as written
      {R"("b/cut\30")", R"("b/cut\30")"},
      {"\"", "\""},
  };
  for (const auto& [rest, want] : headers) EXPECT_EQ(signal::diff_header_path(rest, "b/"), want) << rest;
  EXPECT_EQ(signal::json_num_field(R"({"start_line":12,"x":1})", "start_line"), 12u);
  EXPECT_EQ(signal::json_num_field(R"({"start_line":4294967296})", "start_line"), std::nullopt);
  EXPECT_EQ(signal::json_num_field(R"({"start_line":-1})", "start_line"), std::nullopt);
}

}  // namespace signal_test
}  // namespace tarv_graph::testing
