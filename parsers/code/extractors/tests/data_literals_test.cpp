// String literals of any language and the runs a program joins into one text.
#include <gtest/gtest.h>

#include <string>

#include "parsers/code/extractors/src/kit/literals.h"

namespace tarv_code_extractors::data_entities {
namespace data_literals_test {

// Each group's joined text, one per line, builder line feeds shown as "|".
std::string render(std::string_view text, Lexicon lexicon = Lexicon::Common) {
  JoinedLiterals lits = joined_literals(text, lexicon);
  std::string out;
  for (const LitRun& run : lits.groups()) {
    std::string g = join_group(text, run).text;
    for (char& c : g)
      if (c == '\n') c = '|';
    out += "[" + g + "]";
  }
  return out;
}

TEST(JoinedLiteralsTest, GroupsAcrossLanguages) {
  struct Case {
    std::string_view text;
    std::string_view groups;
  } cases[] = {
      {R"(q = "SELECT id " + "FROM users")", "[SELECT id FROM users]"},
      {"sb.append(\"SELECT id \");\nsb.append(\"FROM users\");", "[SELECT id |FROM users]"},
      {"sql += 'a';\n$q = \"x\";\n$q .= \"y\";", "[a][x|y]"},
      {"rows = db.query <<~SQL\n  SELECT * FROM t\n  SQL\nx = 1", "[  SELECT * FROM t\n]"},
      {"cout << x; y = \"b\"", "[b]"},
      {"it's don't \"a\"", "[a]"},
      {"r#\"a \"quoted\" b\"#; 'c'", "[a \"quoted\" b][c]"},
      {"@\"say \"\"hi\"\"\" x", "[say \"\"hi\"\"]"},
      {"x = /ab\"c/g; y = 'd'", "[d]"},
      {"# it's a comment\n'e' // it's\n/* 'no' */ 'f'", "[e][f]"},
      {"'''tri\"ple''' \"\"", "[tri\"ple]"},
      // A raw triple-quoted docstring is one literal, so the quotes after it
      // keep their pairing.
      {"r\"\"\"Say \"hi\".\n\"\"\"\nq = \"SELECT a FROM t\"", "[Say \"hi\".\n][SELECT a FROM t]"},
      {"x = br\"\"\"a \"b\" c\"\"\"", "[a \"b\" c]"},
      {"r\"\";\nf('c')", "[][c]"},
      {"a = 'x'", "[x]"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string want(c.groups);
    for (char& ch : want)
      if (ch == '\n') ch = '|';
    EXPECT_EQ(render(c.text), want) << c.text;
  }
}

TEST(JoinedLiteralsTest, PythonRawStringsAndFloorDivision) {
  // In Python a backslash keeps a quote from closing a raw string, and "//"
  // comments nothing; other files keep the raw-string and comment rules.
  struct Case {
    std::string_view text;
    std::string_view python;
    std::string_view common;
  } cases[] = {
      {R"(q = r"[\"'] x" + "y"; p = "SELECT a FROM t")", R"([[\"'] xy][SELECT a FROM t])", R"([[\][ + ][; p = ])"},
      {R"(r"\"a\"" + 'b')", R"([\"a\"b])", R"([\][b])"},
      {R"(br"\"" 'c')", R"([\"c])", R"([\][c])"},
      // An escaped backslash ends nothing early and hides no closing quote.
      {R"(r"\\" 'd')", R"([\\d])", R"([\\d])"},
      {R"(r'\'' 'e')", R"([\'e])", R"([\'e])"},
      {R"(half = n // 2; q = "SELECT 1")", "[SELECT 1]", ""},
      {"n //= 2; q = 'f'", "[f]", ""},
      // An unclosed raw string opens nothing after it.
      {"x = r\"\\\"\n'g'", "[g]", "[\\g]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render(c.text, Lexicon::Python), c.python) << c.text;
    EXPECT_EQ(render(c.text), c.common) << c.text;
  }
  for (std::string_view py : {"app/models.py", "stubs/os.pyi", "setup.py"})
    EXPECT_EQ(lexicon_for_path(py), Lexicon::Python) << py;
  for (std::string_view other : {"src/lib.rs", "main.go", "py", "notes.py.txt", "A.PY", ""})
    EXPECT_EQ(lexicon_for_path(other), Lexicon::Common) << other;
}

TEST(JoinedLiteralsTest, GapsAndStrayQuotes) {
  // A gap of 161 bytes starts a new group even if it is only white space.
  const std::string far = "'a'" + std::string(160, ' ') + "'b'" + std::string(161, ' ') + "'c'";
  EXPECT_EQ(render(far), "[ab][c]");
  // An unclosed double quote stops double-quote scanning, not the file.
  EXPECT_EQ(render("x = \"never closed\n y = 'ok'"), "[ok]");
}

TEST(JoinedLiteralsTest, HeredocOpenersOfOneTagShareTheirLookAhead) {
  // Openers of one tag, line after line, whose terminator lies further than
  // a heredoc may reach from the first of them: only those within reach
  // take it, the first of them opening the literal.
  auto rep = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string text;
    std::string_view want;  // "start-end" of each literal
  } cases[] = {
      {rep("<<AB\n", 5000) + "AB\n", "5000-25002 "},
      {rep("<<AB\n<<CD\n", 3000) + "CD\nAB\n", "10005-30002 "},
      {rep("<<AB\n", 3) + "<<<AB\nx\nAB;\n", "15-26 "},
      {rep("<<AB\n", 4500) + "<<CD\n" + rep("x\n", 100) + "AB\n", "3005-22707 "},
      {rep("<<AB\n", 200000), ""},
  };
  for (const auto& c : cases) {
    std::string got;
    for (const Lit& l : joined_literals(c.text).lits) got += std::to_string(l.start) + "-" + std::to_string(l.end) + " ";
    EXPECT_EQ(got, c.want) << c.text.substr(0, 12);
  }
}

TEST(JoinedLiteralsTest, UnclosedRegexOpenersOnOneLongLine) {
  // Openers of regular expressions that never close on their line: each is
  // no regular expression, and the quotes after them still open literals,
  // also where a later opener closes inside an earlier one's class.
  auto rep = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string text;
    std::string_view want;
  } cases[] = {
      {rep("= /[", 100000) + " 'SELECT'\nx = 'b'", "[SELECT][b]"},
      {"= /[ (/a/ 'q' ]\n'r'", "[q][r]"},
      {"= /[ = /a/ 'q'\n'r'", "[qr]"},
      {"= /a = /b/ 'q'\n'r'", "[qr]"},
      {rep("= /\\[", 50000) + "'s'", "[s]"},
      {rep("(/[]", 50000) + "/ 't'", "[t]"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(c.text), c.want) << c.text.substr(0, 24);
}

TEST(JoinedLiteralsTest, MapLeadsJoinedPositionsBackToTheFile) {
  const std::string_view text = R"(q = "SELECT id " + "FROM users")";
  JoinedLiterals lits = joined_literals(text);
  JoinedGroup g = join_group(text, lits.groups().front());
  const size_t users = g.text.find("users");
  EXPECT_EQ(text.substr(map_offset(g.map, users), 5), "users");
  EXPECT_EQ(map_offset({}, 7), 7u);
  // Many literals in one group, empty ones among them: each position leads
  // into its own literal.
  std::string many = "q = \"SELECT a FROM t0 \"";
  for (int i = 1; i < 3000; ++i) many += " + \"\" + \"JOIN t" + std::to_string(i) + " ON x \"";
  lits = joined_literals(many);
  g = join_group(many, lits.groups().front());
  for (int i : {0, 1, 1500, 2999}) {
    const std::string name = "t" + std::to_string(i) + " ";
    EXPECT_EQ(many.substr(map_offset(g.map, g.text.find(name)), name.size()), name);
  }
  EXPECT_EQ(map_offset(g.map, 0), g.map.front().source);
  EXPECT_EQ(blank_escapes(R"(a\nb\\n)"), R"(a  b\\n)");
}

TEST(JoinedLiteralsTest, ReusedBufferHoldsOnlyTheLastText) {
  JoinedLiterals scratch;
  for (std::string_view text : {std::string_view("a = \"x\" + \"y\"; b = 'z'; c = `w`"),
                                std::string_view("q = \"SELECT 1\""), std::string_view("no literals")}) {
    joined_literals_into(text, scratch);
    const JoinedLiterals fresh = joined_literals(text);
    EXPECT_EQ(scratch.lits, fresh.lits) << text;
    EXPECT_EQ(scratch.joints, fresh.joints) << text;
  }
  EXPECT_TRUE(scratch.lits.empty());
}

}  // namespace data_literals_test
}  // namespace tarv_code_extractors::data_entities
