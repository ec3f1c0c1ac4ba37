// FAIL and COVERAGE cells from the test snapshot, and the repository index
// that maps reported names and paths to nodes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/node_kind.h"
#include "code-domain/src/snapshots/tests.h"
#include "engine/src/external/signals.h"
#include "engine/src/external/test_reports.h"
#include "engine/tests/external/graph_fixture.h"
#include "testing/src/stderr_capture.h"

namespace external_test_reports_test {

namespace snap = tarv_code_domain::snapshots;
namespace kind = tarv_code_domain::node_kind;
namespace tr = tarv_engine::external::test_reports;
namespace signals = tarv_engine::external::signals;
using external_fixture::Graph;

namespace {

snap::TestCaseRecord fail(std::string name, std::optional<std::string> cls = std::nullopt, std::string source = "junit") {
  snap::TestCaseRecord r;
  r.source = std::move(source);
  r.report = "r.xml";
  r.name = std::move(name);
  r.classname = std::move(cls);
  r.status = "failed";
  return r;
}

void append(Graph& g, std::vector<snap::TestCaseRecord> rows, std::vector<snap::LcovFileRecord> lcov = {},
            std::optional<std::string> run = std::nullopt) {
  snap::TestsMeta m;
  m.run = std::move(run);
  m.reports = {"r.xml"};
  auto r = snap::append_tests_run(g.tree.root(), m, std::move(rows), std::move(lcov), 10, false);
  ASSERT_TRUE(r) << r.error().message;
}

std::string cell_of(const tarv_core::Node& n, tarv_core::CellTypeId t) {
  for (const auto& c : n.cells)
    if (c.cell_type == t) return c.payload.str();
  return "";
}

TEST(QnameTokens, Candidates) {
  struct Case {
    std::optional<std::string> cls;
    std::string name;
    std::vector<std::string> want;
  } cases[] = {
      {"tests/test_mod.py", "TestKlass::test_x[param]",
       {"tests::test_mod::TestKlass::test_x", "test_mod::TestKlass::test_x", "TestKlass::test_x"}},
      {"com.example.CalcTest", "divides(int)", {"com::example::CalcTest::divides", "example::CalcTest::divides", "CalcTest::divides"}},
      // A JVM runner names a nested class by its binary name.
      {"com.example.StackTest$AfterPushing", "isEmpty()",
       {"com::example::StackTest::AfterPushing::isEmpty", "example::StackTest::AfterPushing::isEmpty",
        "StackTest::AfterPushing::isEmpty", "AfterPushing::isEmpty"}},
      {"a b", "t", {}},
      {std::nullopt, "lonely", {}},
      {"x.py", "t", {"x::t"}},  // a lone piece keeps its extension-like tail
  };
  for (const Case& c : cases) {
    snap::TestCaseRecord r = fail(c.name, c.cls);
    EXPECT_EQ(tr::qname_tokens(r), c.want) << c.name;
  }
  EXPECT_EQ(tr::base_name("test_x[1]"), "test_x");
  EXPECT_EQ(tr::base_name("(x)"), "(x)");
}

TEST(RepoIndex, FileIsAndFacts) {
  Graph g;
  const auto fn = g.node(kind::FUNCTION, "run", "pkg::mod::Klass::run", "src/pkg/a.py", 3, 9);
  const auto cls = g.node(kind::CLASS, "Klass", "pkg::mod::Klass", "src/pkg/a.py", 1, 9);
  g.at(cls).cells.insert(g.at(cls).cells.begin(),
                         {tarv_code_domain::cell_type::POSITION, tarv_core::CellPayload::json("{\"start_line\":1}")});
  g.at(fn).cells.push_back({tarv_code_domain::cell_type::ORIGIN, tarv_core::CellPayload::text("{\"provenance\":\"test_fixture\"}")});
  const auto ix = tr::RepoIndex::make(g.graph, g.inputs.repo);
  for (const char* p : {"./src/pkg/a.py", "pkg/a.py", "  src\\pkg\\a.py ", "C:\\work\\src\\pkg\\a.py", "/ci/build/src/pkg/a.py"})
    EXPECT_TRUE(ix.file_is(fn, p)) << p;
  for (const char* p : {"kg/a.py", "", "./"}) EXPECT_FALSE(ix.file_is(fn, p)) << p;
  EXPECT_EQ(ix.find(cls)->file, std::nullopt);  // the first POSITION cell has no file
  EXPECT_EQ(ix.find(cls)->positions.size(), 1u);
  EXPECT_TRUE(ix.find(fn)->is_fixture);
  EXPECT_EQ(ix.by_tail.at("run"), std::vector<tarv_core::NodeId>{fn});
  EXPECT_FALSE(ix.by_name.contains("Klass"));
}

TEST(FailCells, RunsNamesAndDeduplication) {
  Graph g;
  const auto t = g.node(kind::FUNCTION, "test_add", "tests::test_calc::test_add", "tests/test_calc.py", 0, 4);
  const auto twin1 = g.node(kind::FUNCTION, "helper", "a::helper", "a.py", 0, 1);
  g.node(kind::FUNCTION, "helper", "b::helper", "b.py", 0, 1);
  (void)twin1;
  // The same test fails in three runs; run 1 also has a log copy.
  append(g, {fail("test_add", "tests.test_calc")}, {}, "ci-1 token=ghp_0123456789abcdefghij0123456789abcd");
  append(g, {fail("test_add", "tests.test_calc"), fail("test_add", "tests.test_calc", "log")});
  snap::TestCaseRecord newest = fail("test_add", "tests.test_calc");
  newest.message = "boom";
  append(g, {newest, fail("helper")}, {}, "ci-3");
  tarv_testing::StderrCapture cap;
  EXPECT_TRUE(tr::ingest_test_reports(g.graph, g.inputs));
  const std::string err = cap.take();
  auto entries = signals::fail_entries(g.at(t).cells);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].id, "tests.test_calc::test_add");
  EXPECT_EQ(entries[0].via, "qname");
  EXPECT_EQ(entries[0].fails, 3u);
  EXPECT_EQ(entries[0].window, 3u);
  EXPECT_EQ(entries[0].last_failed_seq, 2u);
  EXPECT_EQ(entries[0].run, "ci-3");
  EXPECT_FALSE(entries[0].implicated);
  EXPECT_NE(cell_of(g.at(t), tarv_code_domain::cell_type::FAIL).find("\"message\":\"boom\""), std::string::npos);
  EXPECT_NE(err.find("[tests] fail-cells repo=demo cases=2 mapped=1 (file_line=0 qname=1 name=0) unmapped=1 "
                     "implicated=0 fail_cells=1 dropped=0"), std::string::npos) << err;
  EXPECT_NE(err.find("[tests] fail-cells deduplicated 1 repeated case(s) repo=demo"), std::string::npos) << err;
  EXPECT_NE(err.find("[tests] lcov repo=demo files=0 matched=0 unmatched=0 coverage_nodes=0"), std::string::npos);
}

// Go test names repeat across packages, and a Go runner names the package by
// its import path; the package's directory tells the same-named tests apart.
TEST(FailCells, GoTestNamedInSeveralPackagesMapsByPackageDirectory) {
  Graph g;
  const auto root = g.node(kind::FUNCTION, "TestBasics", "all_test::TestBasics", "all_test.go", 0, 4);
  const auto jp = g.node(kind::FUNCTION, "TestBasics", "encoding::japanese::all_test::TestBasics",
                         "encoding/japanese/all_test.go", 0, 4);
  const auto kr = g.node(kind::FUNCTION, "TestBasics", "encoding::korean::all_test::TestBasics",
                         "encoding/korean/all_test.go", 0, 4);
  const auto nested = g.node(kind::FUNCTION, "TestTagSize", "internal::language::compact::language_test::TestTagSize",
                             "internal/language/compact/language_test.go", 0, 4);
  const auto outer = g.node(kind::FUNCTION, "TestTagSize", "internal::language::language_test::TestTagSize",
                            "internal/language/language_test.go", 0, 4);
  const auto lang = g.node(kind::FUNCTION, "TestTagSize", "language::language_test::TestTagSize",
                           "language/language_test.go", 0, 4);
  // A module below the repository's top: its directory shares more of the
  // path than a top-level directory of the package's own name.
  const auto deep = g.node(kind::FUNCTION, "TestOpen", "go::internal::store::store_test::TestOpen",
                           "go/internal/store/store_test.go", 0, 4);
  const auto shallow = g.node(kind::FUNCTION, "TestOpen", "store::store_test::TestOpen", "store/store_test.go", 0, 4);
  const auto py1 = g.node(kind::FUNCTION, "test_x", "a::test_x", "a/test_x.py", 0, 4);
  g.node(kind::FUNCTION, "test_x", "b::test_x", "b/test_x.py", 0, 4);
  append(g, {fail("TestBasics", "golang.org/x/text/encoding/korean", "log"),
             fail("TestBasics/sub_case", "golang.org/x/text/encoding/japanese"),
             fail("TestBasics", "golang.org/x/text"),  // the module's own package, at the top
             fail("TestTagSize", "golang.org/x/text/internal/language/compact"),
             fail("TestTagSize", "golang.org/x/text/language"),  // language/, not internal/language/
             fail("TestTagSize", "golang.org/x/text/unknown"),     // no such directory: left unmapped
             fail("TestOpen", "example.com/app/internal/store"),
             fail("test_x", "a/test_x.py")});  // not a Go package path: the name alone decides
  tarv_testing::StderrCapture cap;
  EXPECT_TRUE(tr::ingest_test_reports(g.graph, g.inputs));
  const std::string err = cap.take();
  auto ids = [&](tarv_core::NodeId n) {
    std::vector<std::string> out;
    for (const auto& e : signals::fail_entries(g.at(n).cells)) out.push_back(e.id + " " + e.via.value_or(""));
    return out;
  };
  EXPECT_EQ(ids(kr), std::vector<std::string>{"golang.org/x/text/encoding/korean::TestBasics name"});
  EXPECT_EQ(ids(jp), std::vector<std::string>{"golang.org/x/text/encoding/japanese::TestBasics/sub_case name"});
  EXPECT_EQ(ids(root), std::vector<std::string>{"golang.org/x/text::TestBasics name"});
  EXPECT_EQ(ids(nested), std::vector<std::string>{"golang.org/x/text/internal/language/compact::TestTagSize name"});
  EXPECT_EQ(ids(lang), std::vector<std::string>{"golang.org/x/text/language::TestTagSize name"});
  EXPECT_TRUE(ids(outer).empty());
  EXPECT_EQ(ids(deep), std::vector<std::string>{"example.com/app/internal/store::TestOpen name"});
  EXPECT_TRUE(ids(shallow).empty());
  EXPECT_TRUE(ids(py1).empty());
  EXPECT_NE(err.find("cases=8 mapped=6 (file_line=0 qname=0 name=6) unmapped=2"), std::string::npos) << err;
}

// Kotlin names a test function with a sentence in backticks; the runner
// reports the sentence bare, with "()" after it.
TEST(FailCells, KotlinBacktickNamedTestMapsByName) {
  Graph g;
  const auto calc = g.node(kind::METHOD, "`adds two numbers`", "src::test::kotlin::CalcTest::`adds two numbers`",
                           "src/test/kotlin/CalcTest.kt", 5, 8);
  const auto other = g.node(kind::METHOD, "`adds two numbers`", "src::test::kotlin::OtherTest::`adds two numbers`",
                            "src/test/kotlin/OtherTest.kt", 5, 8);
  const auto lone = g.node(kind::METHOD, "`returns empty`", "src::test::kotlin::ListTest::`returns empty`",
                           "src/test/kotlin/ListTest.kt", 5, 8);
  append(g, {fail("adds two numbers()", "com.example.CalcTest"), fail("returns empty()", "com.example.ListTest"),
             fail("adds two numbers()", "com.example.MissingTest")});  // two candidates, neither in that class
  tarv_testing::StderrCapture cap;
  EXPECT_TRUE(tr::ingest_test_reports(g.graph, g.inputs));
  const std::string err = cap.take();
  auto ids = [&](tarv_core::NodeId n) {
    std::vector<std::string> out;
    for (const auto& e : signals::fail_entries(g.at(n).cells)) out.push_back(e.id + " " + e.via.value_or(""));
    return out;
  };
  EXPECT_EQ(ids(calc), std::vector<std::string>{"com.example.CalcTest::adds two numbers() name"});
  EXPECT_EQ(ids(lone), std::vector<std::string>{"com.example.ListTest::returns empty() name"});
  EXPECT_TRUE(ids(other).empty());
  EXPECT_NE(err.find("cases=3 mapped=2 (file_line=0 qname=0 name=2) unmapped=1"), std::string::npos) << err;
}

TEST(FailCells, ImplicatedFramesAndTheCap) {
  Graph g;
  const auto t = g.node(kind::FUNCTION, "test_it", "tests::t::test_it", "tests/t.py", 0, 3);
  std::vector<tarv_core::NodeId> frames;
  std::string trace = "Traceback (most recent call last):\n";
  for (int i = 0; i < 8; ++i) {
    const std::string file = "lib/m" + std::to_string(i) + ".py";
    frames.push_back(g.node(kind::FUNCTION, "f" + std::to_string(i), "lib::m" + std::to_string(i) + "::f", file, 0, 9));
    trace += "  File \"" + file + "\", line 3, in f" + std::to_string(i) + "\n";
  }
  g.at(frames[1]).cells.push_back(
      {tarv_code_domain::cell_type::ORIGIN, tarv_core::CellPayload::json("{\"provenance\":\"test_fixture\"}")});
  snap::TestCaseRecord c = fail("test_it", "tests.t");
  c.trace = trace;
  // A node already holding 23 entries of another producer keeps 20.
  std::string many = "[";
  for (int i = 0; i < 23; ++i) many += std::string(i ? "," : "") + "{\"id\":\"x" + std::to_string(10 + i) + "\",\"source\":\"api\"}";
  g.at(t).cells.push_back({tarv_code_domain::cell_type::FAIL, tarv_core::CellPayload::json(many + "]")});
  append(g, {c});
  tarv_testing::StderrCapture cap;
  EXPECT_TRUE(tr::ingest_test_reports(g.graph, g.inputs));
  const std::string err = cap.take();
  size_t implicated = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    auto e = signals::fail_entries(g.at(frames[i]).cells);
    if (i == 1) {
      EXPECT_TRUE(e.empty());  // a fixture is never implicated
    }
    if (e.empty()) continue;
    ++implicated;
    EXPECT_TRUE(e[0].implicated);
    EXPECT_EQ(e[0].id, "tests.t::test_it#" + std::to_string(*e[0].frame));
  }
  EXPECT_EQ(implicated, 5u);
  EXPECT_NE(err.find("implicated=5 fail_cells=6 dropped=4"), std::string::npos) << err;
}

// A helper on the stack of many failing tests gathers all their entries in
// one merge: an earlier entry of the same test is replaced, another
// producer's entry stays, and the cell keeps the first 20 in key order.
TEST(FailCells, ManyFailingTestsThroughOneHelper) {
  Graph g;
  const auto helper = g.node(kind::FUNCTION, "connect", "lib::db::connect", "lib/db.py", 0, 9);
  g.at(helper).cells.push_back({tarv_code_domain::cell_type::FAIL,
                                tarv_core::CellPayload::json("[{\"id\":\"tests.t::test_00#0\",\"source\":\"junit\",\"status\":\"old\"},"
                                                             "{\"id\":\"x\",\"role\":\"test\",\"source\":\"api\","
                                                             "\"status\":\"failed\",\"test\":\"x\"}]")});
  std::vector<snap::TestCaseRecord> rows;
  for (int i = 0; i < 30; ++i) {
    snap::TestCaseRecord c = fail(fmt::format("test_{:02}", i), "tests.t");
    c.trace = "Traceback (most recent call last):\n  File \"lib/db.py\", line 3, in connect\n";
    rows.push_back(std::move(c));
  }
  append(g, std::move(rows));
  tarv_testing::StderrCapture cap;
  EXPECT_TRUE(tr::ingest_test_reports(g.graph, g.inputs));
  const std::string err = cap.take();
  auto e = signals::fail_entries(g.at(helper).cells);
  ASSERT_EQ(e.size(), 20u);
  EXPECT_EQ(e[0].source, "api");
  for (size_t i = 1; i < e.size(); ++i) {
    EXPECT_EQ(e[i].id, fmt::format("tests.t::test_{:02}#0", i - 1));
    EXPECT_EQ(e[i].status, "failed");
  }
  EXPECT_NE(err.find("implicated=30 fail_cells=1 dropped=11"), std::string::npos) << err;
}

TEST(CoverageCells, MatchingAndRanges) {
  Graph g;
  const auto fn = g.node(kind::FUNCTION, "f", "a::f", "src/a.py", 9, 19);
  const auto mod = g.node(kind::MODULE, "a", "a", "src/a.py");
  const auto cls = g.node(kind::CLASS, "K", "a::K", "src/a.py", 30);
  g.node(kind::MODULE, "b", "b", "lib/b.py", 0, 1);
  g.node(kind::MODULE, "b2", "b2", "src/b.py", 0, 1);
  // A shorter known file that an absolute path also ends with loses to the
  // longer one, but matches a path one directory deep.
  const auto top = g.node(kind::MODULE, "top", "top", "a.py");
  // A relative path longer than the known file (a Go import path) matches it
  // by its suffix.
  const auto go = g.node(kind::MODULE, "c", "pkg::c.go", "pkg/c.go", 0, 3);
  append(g, {},
         {{"/ci/repo/src/a.py", "./src/a.py", {{10, 3}, {15, 0}, {25, 7}, {31, 1}}},
          {"C:\\ci\\src\\a.py", std::nullopt, {{10, 1}}},
          {"x/b.py", "b.py", {{1, 1}}},
          {"src/a.py", std::nullopt, {{1, 1}}},
          {"github.com/o/r/pkg/c.go", "github.com/o/r/pkg/c.go", {{2, 1}, {3, 0}}}},
         "run 7");
  tarv_testing::StderrCapture cap;
  EXPECT_TRUE(tr::ingest_test_reports(g.graph, g.inputs));
  const std::string err = cap.take();
  EXPECT_EQ(cell_of(g.at(fn), tarv_code_domain::cell_type::COVERAGE),
            "{\"hit\":1,\"lines\":2,\"run\":\"run 7\",\"source\":\"lcov\"}");
  EXPECT_EQ(cell_of(g.at(mod), tarv_code_domain::cell_type::COVERAGE),
            "{\"hit\":3,\"lines\":4,\"run\":\"run 7\",\"source\":\"lcov\"}");
  EXPECT_EQ(cell_of(g.at(cls), tarv_code_domain::cell_type::COVERAGE), "");
  EXPECT_EQ(cell_of(g.at(top), tarv_code_domain::cell_type::COVERAGE),
            "{\"hit\":1,\"lines\":1,\"run\":\"run 7\",\"source\":\"lcov\"}");
  EXPECT_EQ(cell_of(g.at(go), tarv_code_domain::cell_type::COVERAGE),
            "{\"hit\":1,\"lines\":2,\"run\":\"run 7\",\"source\":\"lcov\"}");
  EXPECT_NE(err.find("[tests] lcov repo=demo files=5 matched=4 unmatched=1 coverage_nodes=4"), std::string::npos) << err;
}

}  // namespace

}  // namespace external_test_reports_test
