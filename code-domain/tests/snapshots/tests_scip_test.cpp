// The test snapshot's run window and verification, and the SCIP snapshot's
// reader and checks: one row per case, each with the reason it gives.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "code-domain/src/snapshots/scip.h"
#include "code-domain/src/snapshots/tests.h"
#include "testing/src/stderr_capture.h"
#include "testing/src/temp_tree.h"

namespace snapshots_tests_scip_test {

namespace snap = tarv_code_domain::snapshots;

namespace {

snap::TestCaseRecord row(std::string name, std::string status = "failed") {
  snap::TestCaseRecord r;
  r.source = "junit";
  r.report = "r.xml";
  r.name = std::move(name);
  r.status = std::move(status);
  return r;
}

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TestSnapshot : public ::testing::Test {
 public:
  tarv_testing::TempTree tree;
  tarv_testing::StderrCapture* cap = nullptr;

  snap::TestsMeta append(std::vector<snap::TestCaseRecord> rows, uint64_t window, bool reset = false,
                         std::vector<std::string> reports = {"r.xml"}) {
    snap::TestsMeta m;
    m.reports = std::move(reports);
    m.passed = 1;
    auto r = snap::append_tests_run(tree.root(), m, std::move(rows), {}, window, reset);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : snap::TestsMeta{};
  }
  std::vector<uint32_t> seqs() {
    auto s = snap::read_tests(tree.root());
    std::vector<uint32_t> out;
    if (s)
      for (const auto& r : s->meta.runs) out.push_back(r.seq);
    return out;
  }
  std::string reason() {
    tarv_testing::StderrCapture c;
    EXPECT_FALSE(snap::read_tests(tree.root()));
    std::string e = c.take();
    const size_t at = e.find("reason=");
    return at == std::string::npos ? e : e.substr(at + 7, e.size() - at - 8);
  }
  std::string path(const char* f) { return tree.path(std::string(".tarv/test-snapshot/") + f).string(); }
  void edit(const char* f, std::string from, std::string to) {
    std::string t = read(path(f));
    ASSERT_NE(t.find(from), std::string::npos) << from;
    t.replace(t.find(from), from.size(), to);
    tree.write(std::string(".tarv/test-snapshot/") + f, t);
  }
};

TEST_F(TestSnapshot, WindowKeepsTheLatestRuns) {
  for (int i = 0; i < 3; ++i) append({row("t" + std::to_string(i))}, 3);
  EXPECT_EQ(seqs(), (std::vector<uint32_t>{0, 1, 2}));
  append({row("x")}, 3);
  EXPECT_EQ(seqs(), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(read(path("cases.jsonl")).find("\"t0\""), std::string::npos);
  append({}, 2);
  EXPECT_EQ(seqs(), (std::vector<uint32_t>{3, 4}));
  append({}, 1);
  EXPECT_EQ(seqs(), (std::vector<uint32_t>{5}));
  append({}, 5, true);
  EXPECT_EQ(seqs(), (std::vector<uint32_t>{0}));
  EXPECT_EQ(read(path("lcov.jsonl")), "");
  // A window near the 64-bit maximum keeps every run: seq + window never wraps.
  append({row("y")}, UINT64_MAX);
  append({row("z")}, UINT64_MAX);
  EXPECT_EQ(seqs(), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_NE(read(path("cases.jsonl")).find("\"y\""), std::string::npos);
}

TEST_F(TestSnapshot, RowsAreCleanedOrderedAndWritten) {
  snap::TestCaseRecord a = row("b");
  a.message = std::string(299, 'x') + "\xC3\xA9\xC3\xA9";  // 301 characters
  snap::TestCaseRecord b = row("a");
  b.suite = "S";
  snap::TestCaseRecord c = row("a");
  c.message = "password=hunter2";
  c.line = std::nullopt;
  snap::TestsMeta m = append({a, b, c}, 10, false, {"b.xml", "a.xml", "b.xml"});
  EXPECT_EQ(m.reports, (std::vector<std::string>{"a.xml", "b.xml"}));
  EXPECT_EQ(m.failed, 3u);
  EXPECT_EQ(m.cases_total, 4u);
  const std::string cases = read(path("cases.jsonl"));
  EXPECT_EQ(cases,
            "{\"seq\":0,\"source\":\"junit\",\"report\":\"r.xml\",\"name\":\"a\",\"status\":\"failed\","
            "\"message\":\"password=***\",\"redacted\":true}\n"
            "{\"seq\":0,\"source\":\"junit\",\"report\":\"r.xml\",\"name\":\"b\",\"status\":\"failed\",\"message\":\"" +
                std::string(299, 'x') + "\xC3\xA9\"}\n"
                "{\"seq\":0,\"source\":\"junit\",\"report\":\"r.xml\",\"suite\":\"S\",\"name\":\"a\",\"status\":\"failed\"}\n");
  const std::string meta = read(path("meta.json"));
  EXPECT_NE(meta.find("  \"run\": null,\n"), std::string::npos);
  EXPECT_NE(meta.find("  \"runs\": [\n    {\n      \"seq\": 0,\n      \"run\": null,"), std::string::npos) << meta;
}

TEST_F(TestSnapshot, AppendFailuresChangeNothing) {
  append({row("t")}, 3);
  const std::string before = read(path("meta.json"));
  EXPECT_EQ(snap::append_tests_run(tree.root(), {}, {}, {}, 0, false).error().message,
            "the test-run window must keep at least 1 run");
  EXPECT_EQ(snap::append_tests_run(tree.root(), {}, {row("p", "passed")}, {}, 3, false).error().message,
            "case \"p\": status \"passed\" is not stored (only failed and error are)");
  EXPECT_EQ(read(path("meta.json")), before);
}

TEST_F(TestSnapshot, TheLargestRunNumberNeedsAReset) {
  snap::TestsMeta m;
  m.reports = {"r"};
  ASSERT_TRUE(snap::append_tests_run(tree.root(), m, {}, {}, 2, false));
  // Renumber the only run to the largest seq; the snapshot stays consistent.
  edit("meta.json", "\"seq\": 0", "\"seq\": 4294967295");
  EXPECT_EQ(seqs(), (std::vector<uint32_t>{4294967295u}));
  auto r = snap::append_tests_run(tree.root(), m, {}, {}, 2, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the newest run is seq 4294967295: ingest with a reset to start over at 0");
  EXPECT_TRUE(snap::append_tests_run(tree.root(), m, {}, {}, 2, true));
  EXPECT_EQ(seqs(), (std::vector<uint32_t>{0}));
}

TEST_F(TestSnapshot, ReaderReasons) {
  EXPECT_FALSE(snap::read_tests(tree.root()));  // absent: silent
  struct Damage {
    std::function<void(TestSnapshot&)> apply;
    std::string reason;
  } damages[] = {
      {[](TestSnapshot& t) { std::filesystem::remove(t.path("meta.json")); }, "meta.json absent"},
      {[](TestSnapshot& t) { t.tree.write(".tarv/test-snapshot/meta.json", "{"); }, "meta.json: "},
      {[](TestSnapshot& t) { t.edit("meta.json", "\"version\": 2", "\"version\": 3"); },
       "meta.json: version 3 (reader wants 2 or 1)"},
      {[](TestSnapshot& t) { t.tree.write(".tarv/test-snapshot/cases.jsonl", read(t.path("cases.jsonl")) + "\n"); },
       "data_hash "},
      {[](TestSnapshot& t) { t.edit("meta.json", "  \"window\": 10,\n", ""); },
       "meta.json: 1 runs exceed the window of 0"},
      {[](TestSnapshot& t) { t.edit("meta.json", "\"passed\": 1,\n  \"lcov", "\"passed\": 2,\n  \"lcov"); },
       "meta.json: the top-level fields are not the newest run's (seq 0)"},
      {[](TestSnapshot& t) { t.edit("meta.json", "\"lcov_files\": 0", "\"lcov_files\": 1"); },
       "lcov rows 0 != meta lcov_files=1"},
  };
  for (const Damage& d : damages) {
    std::filesystem::remove_all(tree.path(".tarv"));
    append({row("t")}, 10);
    d.apply(*this);
    EXPECT_EQ(reason().rfind(d.reason, 0), 0u) << d.reason << " got " << reason();
  }
}

TEST(CheckRuns, Messages) {
  auto run = [](uint32_t seq, uint64_t failed, uint64_t passed) {
    return snap::TestRun{seq, std::nullopt, {}, failed + passed, failed, 0, 0, passed};
  };
  auto meta_of = [](std::vector<snap::TestRun> runs, uint64_t window) {
    snap::TestsMeta m;
    m.window = window;
    m.runs = runs;
    if (!runs.empty()) {
      const auto& l = runs.back();
      m.cases_total = l.cases_total;
      m.failed = l.failed;
      m.passed = l.passed;
    }
    return m;
  };
  auto rows_of = [](std::vector<std::pair<uint32_t, std::string>> v) {
    std::vector<snap::TestCaseRecord> out;
    for (auto& [seq, status] : v) {
      snap::TestCaseRecord r = row("n", status);
      r.seq = seq;
      out.push_back(r);
    }
    return out;
  };
  snap::TestRun five = run(5, 2, 3);
  struct Case {
    snap::TestsMeta meta;
    std::vector<snap::TestCaseRecord> rows;
    std::string want;
  } cases[] = {
      {meta_of({}, 1), {}, "meta.json: no run"},
      {meta_of({run(5, 0, 0), run(6, 0, 0)}, 1), {}, "meta.json: 2 runs exceed the window of 1"},
      {meta_of({run(6, 0, 0), run(5, 0, 0)}, 2), {}, "meta.json: run seqs are not increasing"},
      {meta_of({five}, 2), rows_of({{5, "failed"}, {5, "skipped"}}), "cases.jsonl: case \"n\" has status \"skipped\""},
      {meta_of({five}, 2), rows_of({{5, "failed"}}),
       "run 5 row counts failed=1 errors=0 cases_total=4 != meta failed=2 errors=0 cases_total=5"},
  };
  for (const Case& c : cases) {
    auto got = snap::check_runs(c.meta, c.rows);
    EXPECT_EQ(got.value_or("ok"), c.want);
  }
  // Rows of an unlisted run (the run counts agree).
  snap::TestsMeta m = meta_of({run(5, 0, 0), run(6, 0, 0)}, 2);
  EXPECT_EQ(snap::check_runs(m, rows_of({{7, "failed"}})).value_or("ok"),
            "cases.jsonl: rows of run 7, which meta.json does not list");
}

// ---- SCIP ------------------------------------------------------------------

struct Scip {
  tarv_testing::TempTree tree;
  void write(std::string docs, std::string syms, std::string extra_meta = "", int ndocs = -1, int nsyms = -1) {
    auto count = [](const std::string& s) {
      int n = 0;
      for (size_t p = 0; (p = s.find("{", p)) != std::string::npos; p = s.find('\n', p)) ++n;
      return n;
    };
    const std::string_view parts[] = {docs, syms};
    const std::string hash = snap::data_hash(parts);
    tree.write(".tarv/scip-snapshot/documents.jsonl", docs);
    tree.write(".tarv/scip-snapshot/symbols.jsonl", syms);
    tree.write(".tarv/scip-snapshot/meta.json",
               "{\"version\":1,\"generator\":\"hand\",\"tool\":\"scip-go\",\"tool_version\":\"0.1\","
               "\"project_root\":\"/r\",\"documents\":" + std::to_string(ndocs < 0 ? count(docs) : ndocs) +
                   ",\"symbols\":" + std::to_string(nsyms < 0 ? count(syms) : nsyms) +
                   ",\"skipped_documents\":0,\"data_hash\":\"" + hash + "\"" + extra_meta + "}\n");
  }
  std::string reason() {
    tarv_testing::StderrCapture c;
    EXPECT_FALSE(snap::read_scip(tree.root()));
    std::string e = c.take();
    const size_t at = e.find("reason=");
    return at == std::string::npos ? e : e.substr(at + 7, e.size() - at - 8);
  }
};

std::string doc(std::string path, std::string defs = "[]", std::string refs = "[]") {
  return "{\"path\":\"" + path + "\",\"language\":\"go\",\"source_hash\":\"0\",\"defs\":" + defs + ",\"refs\":" + refs +
         "}\n";
}
std::string sym(int id, std::string s, std::string impl = "") {
  return "{\"id\":" + std::to_string(id) + ",\"symbol\":\"" + s + "\"" + (impl.empty() ? "" : ",\"implements\":" + impl) +
         "}\n";
}

TEST(ScipSnapshot, ReadsAVerifiedSnapshot) {
  Scip s;
  EXPECT_FALSE(snap::read_scip(s.tree.root()));
  s.write(doc("a.go", "[{\"s\":1,\"line\":3,\"name\":\"F\"}]", "[{\"s\":0,\"line\":4},[0,4,true]]"),
          sym(0, "a") + sym(1, "b", "[0]"));
  auto r = snap::read_scip(s.tree.root());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->meta.tool, "scip-go");
  EXPECT_EQ(r->documents[0].refs[1].call, true);
  EXPECT_EQ(r->symbols[1].implements, (std::vector<uint32_t>{0}));
  EXPECT_TRUE(r->symbols[0].implements.empty());
  s.write("", "");
  EXPECT_TRUE(snap::read_scip(s.tree.root()));
}

TEST(ScipSnapshot, Reasons) {
  struct Case {
    std::string docs, syms;
    std::string want;
  } cases[] = {
      {"", sym(0, "a") + "\n" + sym(5, "b"), "symbols.jsonl:2: id 5 (ids run 0..2 in row order)"},
      {"", sym(0, "a") + "\n{\"id\":1,\"x\":2}\n", "symbols.jsonl:3: unknown field `x`"},
      {"", sym(0, "b") + sym(1, "b"), "symbols.jsonl:2: symbol \"b\" does not sort after \"b\""},
      {"", sym(0, "a") + sym(1, "b", "[2]"), "symbols.jsonl:2: implements id 2 out of range (symbols=2)"},
      {"", sym(0, "a") + sym(1, "b") + sym(2, "c", "[1,1]"), "symbols.jsonl:3: implements [1, 1] is not strictly ascending"},
      {doc("../x.go"), sym(0, "a", "[5]"), "symbols.jsonl:1: implements id 5 out of range (symbols=1)"},
      {doc("src/../x.go"), "", "documents.jsonl:1: path \"src/../x.go\" is not repo-relative"},
      {doc("/x.go"), "", "documents.jsonl:1: path \"/x.go\" is not repo-relative"},
      {doc("b.go") + doc("a.go"), "", "documents.jsonl:2: path \"a.go\" does not sort after \"b.go\""},
      {doc("a.go", "[{\"s\":1,\"line\":3,\"name\":\"F\"}]"), sym(0, "a"),
       "documents.jsonl:1: def at line 3 names symbol 1 out of range (symbols=1)"},
      {doc("a.go", "[[0,5,\"F\"],[0,4,\"F\"]]"), sym(0, "a"), "documents.jsonl:1: defs of \"a.go\" are not sorted by (line, s, name)"},
      {doc("a.go", "[[0,5,\"F\"],[0,5,\"F\"]]", "[[0,1,true],[0,1,false]]"), sym(0, "a"),
       "documents.jsonl:1: refs of \"a.go\" are not sorted by (line, s, call, write, import)"},
  };
  for (const Case& c : cases) {
    Scip s;
    s.write(c.docs, c.syms);
    EXPECT_EQ(s.reason().rfind(c.want, 0), 0u) << c.want;
  }
  Scip s;
  s.write(doc("./a.go") + doc("src//b.go"), sym(0, "a"));
  EXPECT_TRUE(snap::read_scip(s.tree.root()));
  s.write("", "", "", 0, 1);
  EXPECT_EQ(s.reason(), "row counts documents=0 symbols=0 != meta documents=0 symbols=1");
  s.write("", "", ",\"x\":1");
  EXPECT_EQ(s.reason().rfind("meta.json: unknown field `x`", 0), 0u);
  s.write("", "");
  s.tree.write(".tarv/scip-snapshot/symbols.jsonl", "\n");
  EXPECT_EQ(s.reason().rfind("data_hash mismatch: ", 0), 0u);
  std::filesystem::remove(s.tree.path(".tarv/scip-snapshot/documents.jsonl"));
  EXPECT_EQ(s.reason(), "documents.jsonl absent");
}

}  // namespace

}  // namespace snapshots_tests_scip_test
