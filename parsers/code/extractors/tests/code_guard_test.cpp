#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsers/code/extractors/src/kit/code_map.h"
#include "parsers/code/extractors/src/kit/code_guard.h"
#include "testing/src/stderr_capture.h"

namespace tarv_code_extractors {
namespace code_guard_test {

using cli::CodeMap;
using code_guard::LazyGuard;
using code_guard::Predicate;

// The ranges of a map as the text they cover, one per entry.
std::vector<std::string> covered(std::string_view text, const CodeMap& m) {
  std::vector<std::string> out;
  for (auto [s, e] : m.ranges()) out.emplace_back(text.substr(s, e - s));
  return out;
}

TEST(CodeMapTest, CFamilyRanges) {
  struct Case {
    std::string text;
    std::vector<std::string> ranges;
  };
  const Case cases[] = {
      {"let s = \"a // b\"; // tail\nx", {"\"a // b\"", "// tail"}},
      {"/* a /* b */ c */ code", {"/* a /* b */ c */"}},
      {"fn f<'a>(x: &'a str) -> char { 'x' }", {"'x'"}},
      {"let c = '\\n'; let d = '\xc3\xa9';", {"'\\n'", "'\xc3\xa9'"}},
      {"let b = br#\"x\"y\"#; z", {"r#\"x\"y\"#"}},
      {"var\"q\"", {"\"q\""}},
      {"s = @\"a\\\"; t", {"\"a\\\""}},
      {"s = @\"a\"\"b\" + 1", {"\"a\"\"b\""}},
      {"x = \"\"\"doc \" more\"\"\" y", {"\"\"\"doc \" more\"\"\""}},
      {"open \"never", {"\"never"}},
      {"/* open", {"/* open"}},
  };
  for (const Case& c : cases) EXPECT_EQ(covered(c.text, CodeMap::new_(c.text)), c.ranges) << c.text;
}

TEST(CodeMapTest, PythonRanges) {
  struct Case {
    std::string text;
    std::vector<std::string> ranges;
  };
  const Case cases[] = {
      {"x = f'a{b}'  # c\n", {"'a{b}'", "# c"}},
      {"'''doc ' still'''\ncode", {"'''doc ' still'''"}},
      {"s = \"a\\\"b\" + 'c", {"\"a\\\"b\"", "'c"}},
      {"a = 'x\ny'", {"'x\ny'"}},
      // An escaped quote just before the closing three belongs to the body,
      // so the code after the literal stays code.
      {"d = \"\"\"say \\\"\"\"\"\nurl = 'u'", {"\"\"\"say \\\"\"\"\"", "'u'"}},
      {"d = r'''a\\''''\nx = 1", {"'''a\\''''"}},
      {"d = '''a\\\\''' + 'b'", {"'''a\\\\'''", "'b'"}},
  };
  for (const Case& c : cases) EXPECT_EQ(covered(c.text, CodeMap::script(c.text, 0)), c.ranges) << c.text;
}

TEST(CodeMapTest, IsCodeAtBoundaries) {
  CodeMap empty = CodeMap::new_("");
  EXPECT_TRUE(empty.is_code(0));
  std::string text = "a \"s\" b";
  CodeMap m = CodeMap::new_(text);
  EXPECT_TRUE(m.is_code(1));
  EXPECT_FALSE(m.is_code(2));
  EXPECT_FALSE(m.is_code(4));
  EXPECT_TRUE(m.is_code(5));  // the range's end
  EXPECT_TRUE(m.is_code(100));
}

// Where a marker byte sits in a text.
uint64_t at(std::string_view text, std::string_view marker) { return text.find(marker); }

TEST(CodeGuardTest, PythonLiteralsAndFStrings) {
  const std::string text =
      "a = f'F1'\n"
      "b = Rf'F2'\n"
      "c = fr\"F3\"\n"
      "d = 'P1'\n"
      "e = rb'P2'\n"
      "g = u'P3'\n"
      "# P4 comment\n"
      "if x: pass\n"
      "elif'P5': pass\n";
  struct Case {
    const char* marker;
    bool code;
  };
  const Case cases[] = {{"F1", true}, {"F2", true}, {"F3", true}, {"P1", false}, {"P2", false},
                        {"P3", false}, {"P4", false}, {"P5", false}, {"pass", true}};
  for (const Case& c : cases) {
    LazyGuard g("src\\api\\Handler.PY", text);
    EXPECT_EQ(g.check(at(text, c.marker), Predicate::IsCode), c.code) << c.marker;
    EXPECT_EQ(g.language(), "python");
  }
  // A literal right after a lone f at offset 0 is an f-string.
  const std::string lone = "f'x'";
  LazyGuard g("m.py", lone);
  EXPECT_TRUE(g.check(2, Predicate::IsCode));
}

TEST(CodeGuardTest, RustSpansAndLiteralStarts) {
  const std::string text = "// c\nlet a = \"s\"; /* b */ let r = r##\"raw\"##; x";
  LazyGuard g("lib.rs", text);
  EXPECT_FALSE(g.check(at(text, "c"), Predicate::IsCode));
  EXPECT_FALSE(g.check(at(text, "s\""), Predicate::IsCode));
  EXPECT_FALSE(g.check(at(text, "b "), Predicate::IsCode));
  EXPECT_FALSE(g.check(at(text, "raw"), Predicate::IsCode));
  EXPECT_TRUE(g.check(at(text, "; /*"), Predicate::IsCode));  // the end of the string's span
  EXPECT_TRUE(g.check(at(text, "\"s\""), Predicate::OpensLiteral));
  EXPECT_FALSE(g.check(at(text, "s\""), Predicate::OpensLiteral));
  EXPECT_FALSE(g.check(at(text, "let a"), Predicate::OpensLiteral));
  EXPECT_EQ(g.dropped(), 6u);
}

TEST(CodeGuardTest, FilesWithoutAGuardKeepEveryHit) {
  for (const char* path : {"Makefile", "main.go", "app.ts"}) {
    const std::string text = "// comment \"s\"";
    LazyGuard g(path, text);
    EXPECT_TRUE(g.check(3, Predicate::IsCode)) << path;
    EXPECT_TRUE(g.check(11, Predicate::OpensLiteral)) << path;
    EXPECT_EQ(g.dropped(), 0u);
    EXPECT_EQ(g.report_line("x"), std::nullopt);
  }
  // ".py" alone is a Python file; an empty text has no spans.
  for (const char* path : {"dir/.py", "e.rs"}) {
    LazyGuard g(path, "");
    EXPECT_TRUE(g.check(0, Predicate::IsCode)) << path;
    EXPECT_FALSE(g.check(0, Predicate::OpensLiteral)) << path;
    EXPECT_NE(g.language(), "");
  }
}

TEST(CodeGuardTest, OneReportLinePerFile) {
  const std::string text = "# a\n# b\n# c\n";
  LazyGuard g("jobs.py", text);
  for (uint64_t off : {1u, 5u, 9u}) EXPECT_FALSE(g.check(off, Predicate::IsCode));
  tarv_testing::StderrCapture cap;
  g.report("data_sources");
  EXPECT_EQ(cap.take(), "[code-guard] data_sources lang=python dropped=3 path=jobs.py\n");
}

}  // namespace code_guard_test
}  // namespace tarv_code_extractors
