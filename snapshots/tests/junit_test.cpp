// The JUnit reader on real reports (a Maven Surefire report, pytest's
// --junitxml) and on the dialect and failure cases, one row each.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "snapshots/src/junit.h"

namespace junit_test {

namespace junit = tarv_snapshots::junit;

namespace {

std::string fixture(const char* name) {
  std::ifstream in(std::string(TARV_SOURCE_DIR) + "/snapshots/tests/fixtures/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One record as a line: suite|classname|name|file|line|status|message|trace.
std::string row(const junit::TestCaseRecord& r) {
  auto o = [](const auto& v) -> std::string {
    if (!v) return "-";
    if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, uint32_t>) return std::to_string(*v);
    else return *v;
  };
  return o(r.suite) + "|" + o(r.classname) + "|" + r.name + "|" + o(r.file) + "|" + o(r.line) + "|" + r.status + "|" +
         o(r.message) + "|" + o(r.trace);
}

TEST(Junit, SurefireReport) {
  auto r = junit::parse_junit(fixture("surefire.xml"), "target/surefire-reports/TEST-calc.xml");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->cases, 4u);
  EXPECT_EQ(r->passed, 1u);
  EXPECT_EQ(r->skipped, 1u);
  ASSERT_EQ(r->records.size(), 2u);
  EXPECT_EQ(r->records[0].status, "failed");
  EXPECT_EQ(r->records[0].message, "expected: <0> but was: <1>");
  EXPECT_EQ(r->records[0].trace->rfind("org.opentest4j.AssertionFailedError: expected: <0>", 0), 0u);
  EXPECT_EQ(r->records[0].trace->find("dividing"), std::string::npos);  // system-out is not the trace
  EXPECT_EQ(r->records[1].status, "error");
  EXPECT_EQ(r->records[1].suite, "com.example.calc.CalculatorTest");
  EXPECT_EQ(r->records[1].source, "junit");
  EXPECT_EQ(r->records[1].report, "target/surefire-reports/TEST-calc.xml");
}

TEST(Junit, PytestReport) {
  auto r = junit::parse_junit(fixture("pytest.xml"), "junit.xml");
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->records.size(), 2u);
  EXPECT_EQ(r->records[0].line, 12u);  // pytest lines are 0-based
  EXPECT_EQ(r->records[0].message, "AssertionError: assert 404 == 200\n +  where 404 = <Response>.status");
  EXPECT_EQ(r->records[1].line, 1u);
  EXPECT_EQ(r->records[1].message, "token=*** leaked");
  EXPECT_TRUE(r->records[1].redacted);
  EXPECT_EQ(r->passed, 1u);
}

TEST(Junit, Cases) {
  const std::string body100k(100000, 'x');
  struct Case {
    std::string xml;
    std::string rows;  // records, one per line; or "!" + the error
    std::string counts = "";
  } cases[] = {
      {"<testsuites><testsuite name=\"S\"><testcase classname=\"m.C\" name=\"t\" file=\"m.py\" line=\"7\">"
       "<failure message=\"boom\">trace</failure></testcase></testsuite></testsuites>",
       "S|m.C|t|m.py|7|failed|boom|trace\n", "1/1/0/0/0"},
      {"<testsuite name=\"pytest\"><testcase name=\"t\" line=\"7\"><failure/></testcase></testsuite>",
       "pytest|-|t|-|8|failed|-|-\n"},
      {"<testsuite name=\"x\"><testcase name=\"t\" line=\"0\"><failure/></testcase></testsuite>", "x|-|t|-|-|failed|-|-\n"},
      {"<testsuites name=\"pytest-xdist\"><testsuite name=\"a\"><testcase name=\"t\" line=\"0\"><failure/></testcase>"
       "</testsuite></testsuites>",
       "a|-|t|-|1|failed|-|-\n"},
      {"<testsuite><testcase name=\"t\"><failure>\n\n    first line  \n  second</failure></testcase></testsuite>",
       "-|-|t|-|-|failed|first line|first line  \n  second\n"},
      {"<testsuite><testcase name=\"t\"><error message=\"\"></error></testcase></testsuite>", "-|-|t|-|-|error|-|-\n"},
      {"<testsuite><testcase name=\"t\"><skipped/></testcase><testcase name=\"u\"><skipped/><failure/></testcase>"
       "</testsuite>",
       "-|-|u|-|-|failed|-|-\n", "2/1/0/1/0"},
      {"<testsuite><testcase name=\"t\"><failure>one</failure><error>two</error></testcase></testsuite>",
       "-|-|t|-|-|failed|one|one\n"},
      {"<testsuite><testcase name=\"t\"><x><failure>no</failure></x></testcase></testsuite>", "", "1/0/0/0/1"},
      {"<j:testsuite xmlns:j=\"u\"><j:testcase j:classname=\"C\" class=\"D\" name=\"t\"><j:failure>&lt;x&gt;"
       "<![CDATA[<raw>]]><system-out>out</system-out></j:failure></j:testcase></j:testsuite>",
       "-|C|t|-|-|failed|<x><raw>|<x><raw>\n"},
      {"<testsuite><testcase class=\"D\" name=\"t\"><failure/></testcase></testsuite>", "-|D|t|-|-|failed|-|-\n"},
      {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"latin1\"?><testsuite><testcase name=\"caf\xE9\"><failure/>"
       "</testcase></testsuite>",
       "-|-|caf\xEF\xBF\xBD|-|-|failed|-|-\n"},
      {"<!DOCTYPE testsuite [<!ENTITY e \"expanded\">]><testsuite><testcase name=\"t\"><failure>&e;</failure>"
       "</testcase></testsuite>",
       "-|-|t|-|-|failed|&e;|&e;\n"},
      {"<report/>", "!root element <report> is not <testsuites> or <testsuite>"},
      {"<ghp_0123456789abcdefghijABCDEFGHIJ012345/>", "!root element <***> is not <testsuites> or <testsuite>"},
      {"", "!no <testsuites> or <testsuite> element"},
      {"<!-- only a comment -->", "!no <testsuites> or <testsuite> element"},
      {"<testsuites><testsuite><testcase name=\"t\">", "!document ends with 3 element(s) still open"},
      {"<testsuite><testcase></testsuite>", "!malformed XML at byte "},
      {"<testsuite><testcase name=\"t\"><failure>" + body100k + "</failure></testcase></testsuite>", "*"},
  };
  for (const Case& c : cases) {
    auto r = junit::parse_junit(c.xml, "r.xml");
    if (c.rows.starts_with("!")) {
      ASSERT_FALSE(r) << c.xml;
      EXPECT_EQ(r.error().message.rfind(c.rows.substr(1), 0), 0u) << r.error().message;
      continue;
    }
    ASSERT_TRUE(r) << c.xml << ": " << r.error().message;
    if (c.rows == "*") {
      // The body is capped while reading; the stored trace is cut further.
      ASSERT_EQ(r->records.size(), 1u);
      EXPECT_EQ(r->records[0].trace->size(), 4096u);
      continue;
    }
    std::string got;
    for (const auto& rec : r->records) got += row(rec) + "\n";
    EXPECT_EQ(got, c.rows) << c.xml;
    if (!c.counts.empty()) {
      EXPECT_EQ(std::to_string(r->cases) + "/" + std::to_string(r->failed) + "/" + std::to_string(r->errors) + "/" +
                    std::to_string(r->skipped) + "/" + std::to_string(r->passed),
                c.counts)
          << c.xml;
    }
  }
}

TEST(Junit, OverTheCap) {
  std::string big(junit::kReportCap + 1, ' ');
  auto r = junit::parse_junit(big, "r.xml");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "52428801 bytes is over the 50 MiB report cap");
}

}  // namespace

}  // namespace junit_test
