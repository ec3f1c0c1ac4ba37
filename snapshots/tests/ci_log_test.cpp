// The CI log reader: a real go test log with hosted-CI timestamps, and one
// row per runner form (pytest, go, cargo, jest), each rendered as a line.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "snapshots/src/ci_log.h"

namespace ci_log_test {

namespace ci = tarv_snapshots::ci_log;

namespace {

std::string fixture(const char* name) {
  std::ifstream in(std::string(TARV_SOURCE_DIR) + "/snapshots/tests/fixtures/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string esc(std::string s) {
  std::string out;
  for (char c : s) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

// file|suite|classname|name|line|status|message|trace
std::string render(const std::vector<ci::TestCaseRecord>& recs) {
  auto o = [](const std::optional<std::string>& v) { return v ? esc(*v) : std::string("-"); };
  std::string out;
  for (const auto& r : recs) {
    out += o(r.file) + "|" + o(r.suite) + "|" + o(r.classname) + "|" + r.name + "|" +
           (r.line ? std::to_string(*r.line) : "-") + "|" + r.status + "|" + o(r.message) + "|" + o(r.trace) + "\n";
  }
  return out;
}

TEST(CiLog, GoTestLogWithTimestamps) {
  EXPECT_EQ(render(ci::parse_ci_log(fixture("go_test.log"), "ci.log")),
            "-|-|calc/internal/add|TestAdd|-|failed|add_test.go:14: Add(2, 2) = 5, want 4|"
            "add_test.go:14: Add(2, 2) = 5, want 4\n"
            "-|-|calc/x|TestX|-|failed|-|-\n"
            "-|-|calc/x|TestX/sub|-|failed|x_test.go:9: got nil|x_test.go:9: got nil\n");
}

TEST(CiLog, RunnerForms) {
  const std::string bullet = "\xE2\x97\x8F ";
  const std::string sep = " \xE2\x80\xBA ";
  struct Case {
    std::string log;
    std::string rows;
  } cases[] = {
      {"FAILED tests/unit/test_api.py::TestApi::test_get[v2] - AssertionError: 404\n",
       "tests/unit/test_api.py|-|tests.unit.test_api.TestApi|test_get[v2]|-|failed|AssertionError: 404|-\n"},
      {"ERROR tests/test_db.py::test_conn\n", "tests/test_db.py|-|tests.test_db|test_conn|-|error|-|-\n"},
      {"FAILED tests/test_db.py - boom\n", ""},
      {"FAILED a/b.py::test[x::y] - m - n\n", "a/b.py|-|a.b|test[x::y]|-|failed|m - n|-\n"},
      {"--- FAIL: TestAdd (0.01s)\n    out\n        --- FAIL: TestAdd/neg (0.00s)\n            deep\nFAIL\tcalc/add\t0.1s\n",
       "-|-|calc/add|TestAdd|-|failed|out|out\n-|-|calc/add|TestAdd/neg|-|failed|deep|deep\n"},
      {"--- FAIL: TestA (0s)\nok  \tpkg\t0.1s\nFAIL\tother\t0.1s\n", "-|-|-|TestA|-|failed|-|-\n"},
      {"--- FAIL: TestA (0s)\n--- FAIL: TestA (0s)\n    second\nFAIL\tp\t1s\n",
       "-|-|p|TestA|-|failed|second|second\n"},
      {"test parser::tests::bad_input ... FAILED\n---- parser::tests::bad_input stdout ----\n"
       "thread 'parser::tests::bad_input' panicked at src/parser.rs:10:5:\nassertion failed: ok\n\nfailures:\n",
       "-|-|parser::tests|bad_input|-|failed|assertion failed: ok|"
       "thread 'parser::tests::bad_input' panicked at src/parser.rs:10:5:\\nassertion failed: ok\n"},
      {"test src/lib.rs - add (line 7) ... FAILED\n", "src/lib.rs|-|-|add|7|failed|-|-\n"},
      {"test src/lib.rs - add (line x) ... FAILED\n", "-|-|-|src/lib.rs - add (line x)|-|failed|-|-\n"},
      {"FAIL src/sum.test.js\n  " + bullet + "math" + sep + "sum" + sep + "adds\n\n    expect(1)\n\n    at x\n",
       "src/sum.test.js|math" + sep + "sum|-|adds|-|failed|expect(1)|expect(1)\\n\\nat x\n"},
      {"FAIL src/a.test.js (5 s)\n  " + bullet + "Test suite failed to run\n", "-|-|-|Test suite failed to run|-|error|-|-\n"},
      {"FAIL src/a.test.js\n  " + bullet + "Console\n    log\nPASS src/b.test.js\n  " + bullet + "t\n",
       "-|-|-|t|-|failed|-|-\n"},
      {"\x1b[31mFAILED\x1b[0m x.py::t\n", "x.py|-|x|t|-|failed|-|-\n"},
      {"2026-01-01T00:00:00Z\n", ""},
      // A key printed in an old-style panic message: the message is taken
      // from the masked trace, never from the key's body after the panic line.
      {"---- k::load stdout ----\nthread 'k::load' panicked at 'bad: -----BEGIN RSA PRIVATE KEY-----\n"
       "MIIEowIBAAKCAQEA\n-----END RSA PRIVATE KEY-----', src/k.rs:1:5\nfailures:\n",
       "-|-|k|load|-|failed|thread 'k::load' panicked at 'bad: ***', src/k.rs:1:5|"
       "thread 'k::load' panicked at 'bad: ***', src/k.rs:1:5\n"},
      // A byte-order mark before the first line (and CRLF line ends).
      {"\xEF\xBB\xBF" "FAILED x.py::t - boom\r\nFAILED y.py::u\r\n",
       "x.py|-|x|t|-|failed|boom|-\ny.py|-|y|u|-|failed|-|-\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(render(ci::parse_ci_log(c.log, "log")), c.rows) << c.log;
}

TEST(CiLog, TraceIsCappedWhileReading) {
  std::string log = "--- FAIL: TestBig (0s)\n";
  const std::string line = "    " + std::string(995, 'x') + "\n";  // 1000 bytes with its line end
  for (int i = 0; i < 100; ++i) log += line;
  auto recs = ci::parse_ci_log(log, "log");
  ASSERT_EQ(recs.size(), 1u);
  // 66 lines were added before the count reached 65,536; the stored trace is
  // cut to 4096 characters afterwards.
  EXPECT_EQ(recs[0].trace->size(), 4096u);
}

TEST(CiLog, CleanLine) {
  EXPECT_EQ(ci::clean_line("2026-12-14T10:00:01.123Z --- FAIL: T"), "--- FAIL: T");
  EXPECT_EQ(ci::clean_line("2026-12-14T10:00:01Z"), "2026-12-14T10:00:01Z");
  const std::string late = "2026-12-14T10:00:01.12345678901234567890123456789Z x";
  EXPECT_EQ(ci::clean_line(late), late);
  EXPECT_EQ(ci::clean_line("\x1b[1;31mred\x1b[0m\x1b"), "red");
}

}  // namespace

}  // namespace ci_log_test
