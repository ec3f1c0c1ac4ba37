#include "core/src/glob.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace glob_test {

using namespace tarv_core::glob;

namespace {

Gitignore build(const std::vector<std::string>& lines) {
  Gitignore g;
  for (const auto& l : lines) EXPECT_FALSE(g.add_line(l)) << l;
  return g;
}

}  // namespace

TEST(Glob, LineSemantics) {
  struct Case {
    std::vector<std::string> lines;
    const char* path;
    bool is_dir;
    Match want;
  };
  const Match I = Match::Ignore, W = Match::Whitelist, N = Match::None;
  const Case cases[] = {
      // No slash: a name at any depth.
      {{"*_test.go"}, "cmd/x/y_test.go", false, I},
      {{"*_test.go"}, "y_test.go", false, I},
      {{"*.go"}, "a/b.go/c", false, N},
      // A slash anchors at the root; a leading slash only anchors.
      {{"tests/a.py"}, "tests/a.py", false, I},
      {{"tests/a.py"}, "pkg/tests/a.py", false, N},
      {{"/a.py"}, "a.py", false, I},
      {{"/a.py"}, "x/a.py", false, N},
      // Directory-only lines.
      {{"build/"}, "build", false, N},
      {{"build/"}, "build", true, I},
      {{"build/"}, "src/build", true, I},
      // * and ? stop at slashes, ** crosses them.
      {{"src/*.c"}, "src/a.c", false, I},
      {{"src/*.c"}, "src/x/a.c", false, N},
      {{"src/?.c"}, "src/ab.c", false, N},
      {{"src/**/a.c"}, "src/a.c", false, I},
      {{"src/**/a.c"}, "src/x/y/a.c", false, I},
      {{"**/gen"}, "gen", true, I},
      {{"**/gen"}, "a/b/gen", true, I},
      {{"gen/**"}, "gen/a/b", false, I},
      {{"gen/**"}, "gen", true, N},
      {{"**"}, "any/thing", false, I},
      // Adjacent ** parts mean one.
      {{"**/**/x"}, "x", false, I},
      {{"**/**/x"}, "a/b/x", false, I},
      {{"a/**/**/b"}, "a/b", false, I},
      {{"a/**/**/b"}, "a/x/y/b", false, I},
      {{"a/**/**"}, "a/b/c", false, I},
      {{"a/**/**"}, "a", true, N},
      {{"**/**"}, "x/y", false, I},
      {{"src/**/**/*_test.go"}, "src/x_test.go", false, I},
      {{"a/**/**/b"}, "a/bb", false, N},
      {{"a**b"}, "axxb", false, I},
      {{"a**b"}, "ax/xb", false, N},
      // Classes, alternation, escapes, literal unclosed [.
      {{"[a-c]x"}, "bx", false, I},
      {{"[!a-c]x"}, "dx", false, I},
      {{"[!a-c]x"}, "ax", false, N},
      {{"a[/]b"}, "a/b", false, N},
      {{"*.{js,ts}"}, "web/app.ts", false, I},
      {{"*.{js,ts}"}, "web/app.rs", false, N},
      {{"{src,lib}/**/*.c"}, "lib/x/a.c", false, I},
      {{"a{,b}c"}, "ac", false, I},
      {{"x,y"}, "x,y", false, I},
      {{"[abc"}, "[abc", false, I},
      // POSIX classes inside brackets; an unknown name is read as members.
      {{"[[:digit:]].go"}, "1.go", false, I},
      {{"[[:digit:]].go"}, "a.go", false, N},
      {{"[![:alpha:]_]x"}, "7x", false, I},
      {{"[![:alpha:]_]x"}, "_x", false, N},
      {{"v[[:digit:][:space:]]"}, "v ", false, I},
      {{"[[:upper:]]*"}, "Makefile", false, I},
      {{"[[:upper:]]*"}, "makefile", false, N},
      {{"[[:nope:]]"}, ":]", false, I},
      {{"\\#notes"}, "#notes", false, I},
      {{"\\!keep"}, "!keep", false, I},
      {{"trail\\ "}, "trail ", false, I},
      {{"trail   "}, "trail", false, I},
      // Trailing blanks go up to an escaped one; an escaped backslash escapes no blank.
      {{"trail\\  "}, "trail ", false, I},
      {{"trail\\ \t "}, "trail ", false, I},
      {{"trail\\\\ "}, "trail\\", false, I},
      {{"trail\\\\ "}, "trail\\ ", false, N},
      {{"a\\\\\\ "}, "a\\ ", false, I},
      {{"\\*"}, "*", false, I},
      {{"\\*"}, "a", false, N},
      // Case-sensitive, non-ASCII by character.
      {{"Tests/"}, "tests", true, N},
      {{"?.txt"}, "\xC3\xA9.txt", false, I},
      // The literal end of a glob against paths shorter than it or ending elsewhere.
      {{"src/a.c"}, "a.c", false, N},
      {{"[ab]c.go"}, "bc.go", false, I},
      {{"*.go"}, "a.go.txt", false, N},
      // A literal run inside the glob, which the path must hold.
      {{"npm-debug.log*"}, "web/npm-debug.log.1", false, I},
      {{"npm-debug.log*"}, "web/npm-debug.lo", false, N},
      {{"a/**/gen/*.c"}, "a/x/gen/y.c", false, I},
      {{"a/**/gen/*.c"}, "a/gen/y.c", false, I},
      {{"a/**/gen/*.c"}, "a/x/ge/y.c", false, N},
      // Last matching line wins.
      {{"*.log", "!keep.log"}, "keep.log", false, W},
      {{"!keep.log", "*.log"}, "keep.log", false, I},
  };
  for (const Case& c : cases) {
    Gitignore g = build(c.lines);
    EXPECT_EQ(g.matched(c.path, c.is_dir), c.want) << c.lines.front() << " vs " << c.path;
  }
}

TEST(Glob, ParentsDecideWhenThePathDoesNot) {
  Gitignore g = build({"tests/", "!tests/fixtures/"});
  EXPECT_EQ(g.matched_path_or_any_parents("pkg/tests/a.py", false), Match::Ignore);
  EXPECT_EQ(g.matched_path_or_any_parents("tests/fixtures/b.py", false), Match::Whitelist);
  EXPECT_EQ(g.matched_path_or_any_parents("pkg/tests/fixtures/b.py", false), Match::Ignore);
  EXPECT_EQ(g.matched_path_or_any_parents("pkg/test/a.py", false), Match::None);
  EXPECT_EQ(g.len(), 2u);
  // Parents whose names are not UTF-8 are still parents.
  Gitignore bad = build({"gen\xff/"});
  EXPECT_EQ(bad.matched_path_or_any_parents("src/gen\xff/x/a.go", false), Match::Ignore);
  EXPECT_EQ(bad.matched_path_or_any_parents("src/gen\xfe/x/a.go", false), Match::None);
}

TEST(Glob, CommentsAndBlanksAddNothing) {
  Gitignore g;
  EXPECT_FALSE(g.add_line("# comment"));
  EXPECT_FALSE(g.add_line("   "));
  EXPECT_FALSE(g.add_line(""));
  EXPECT_TRUE(g.empty());
}

TEST(Glob, ErrorTexts) {
  struct Case {
    const char* line;
    const char* want;
  };
  const Case cases[] = {
      {"src/{a,b", "error parsing glob 'src/{a,b': unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"},
      {"src/a}  ", "error parsing glob 'src/a}': unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"},
      {"{a,{b,c}}", "error parsing glob '{a,{b,c}}': nested alternate groups are not allowed"},
      {"abc\\", "error parsing glob 'abc\\': dangling '\\'"},
      {"[z-a]", "error parsing glob '[z-a]': invalid range; 'z' > 'a'"},
  };
  for (const Case& c : cases) {
    Gitignore g;
    auto err = g.add_line(c.line);
    ASSERT_TRUE(err) << c.line;
    EXPECT_EQ(*err, c.want);
    EXPECT_TRUE(g.empty());
  }
}

TEST(Glob, HostilePatternStaysLinear) {
  Gitignore g = build({std::string(64, '*') + "x/" + std::string(64, '*') + "y"});
  std::string path(4000, 'a');
  EXPECT_EQ(g.matched(path, false), Match::None);
  // A small matcher asked after the large one answers as it would alone.
  Gitignore small = build({"a*"});
  EXPECT_EQ(small.matched(path, false), Match::Ignore);
  EXPECT_EQ(g.matched(path + "x/ay", false), Match::Ignore);
}

// A class that never closes is a literal `[`, however many of them a line
// holds: a line of 200000 compiles in about the time of its length.
TEST(Glob, UnclosedClassesAreLiteral) {
  const std::string brackets(200000, '[');
  struct Case {
    std::string line, path;
    Match want;
  };
  const Case cases[] = {
      {brackets + "x", brackets + "x", Match::Ignore},
      {brackets + "x", brackets.substr(1) + "x", Match::None},
      {"[[[x", "[[[x", Match::Ignore},
      {"a[b\\]c", "a[b]c", Match::Ignore},  // the escaped `]` closes nothing
      {"[!a", "[!a", Match::Ignore},
      {"x[]y]", "xy", Match::Ignore},  // a first `]` is a member
      {"x[]y]", "x]", Match::Ignore},
      {"[[\\]", "[[]", Match::Ignore},
      {"[[a[b]", "a", Match::Ignore},  // one class: the first `[` closes
  };
  for (const Case& c : cases) {
    Gitignore g = build({c.line});
    EXPECT_EQ(g.matched(c.path, false), c.want) << c.line.substr(0, 20) << " " << c.path.substr(0, 20);
  }
}

// Runs of `*` and of `**/` compile to one loop each: a long run still
// matches what a short one does, and each path costs as little.
TEST(Glob, RepeatedWildcardsCollapse) {
  std::string stars(200000, '*');
  std::string recursive;
  for (int i = 0; i < 100000; ++i) recursive += "**/";
  Gitignore g = build({"/src/" + stars + ".go", recursive + "gen/"});
  for (int i = 0; i < 2000; ++i) {
    std::string p = "src/pkg" + std::to_string(i) + "/sub/file.go";
    EXPECT_EQ(g.matched_path_or_any_parents(p, false), Match::None) << p;
  }
  EXPECT_EQ(g.matched_path_or_any_parents("src/main.go", false), Match::Ignore);
  EXPECT_EQ(g.matched_path_or_any_parents("a/gen/x.go", false), Match::Ignore);
  EXPECT_EQ(g.matched_path_or_any_parents("gen/x.go", false), Match::Ignore);
}

}  // namespace glob_test
