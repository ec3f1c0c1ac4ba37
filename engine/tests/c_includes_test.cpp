// C and C++ include roots: CMake directives, compilation databases, the
// root sources and include resolution.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/src/pipeline/languages/c_includes.h"
#include "testing/src/stderr_capture.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine::build::c_includes {
namespace c_includes_test {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Strings = std::vector<std::string>;
using Files = std::vector<std::pair<std::string_view, std::string_view>>;

TEST(CmakeIncludeArgs, Table) {
  struct Case {
    std::string_view text;
    Strings want;
  };
  const Case cases[] = {
      {"include_directories(include \"src/with space\" [[raw/dir]])", {"include", "src/with space", "raw/dir"}},
      {"target_include_directories(lib PUBLIC include PRIVATE src)", {"include", "src"}},
      {"target_include_directories(lib)\ninclude_directories()", {}},
      {"set(X include_directories(a))", {}},
      {"include_directories(a (b) c)", {"a", "c"}},
      {"#[[ include_directories(a) ]]\n# include_directories(b)\ninclude_directories(c)", {"c"}},
      {"#[ include_directories(a)\ninclude_directories(d)", {"d"}},
      {R"(include_directories("a\"b" public))", {"a\"b", "public"}},
      {"include_directories([==[x]]y]==])", {"x]]y"}},
      {"include_directories([[open\nrest", {"open\nrest"}},
      {"INCLUDE_DIRECTORIES(BEFORE SYSTEM up)", {"up"}},
      {"include_directories(\"unterminated", {"unterminated"}},
      {"include_directories(\"tail\\", {"tail"}},
      {"include_directories(${X}/inc [x)", {"${X}/inc", "[x"}},
      {"include_directories(a\xC2\xA0" "b)", {"a", "b"}},  // no-break space separates
  };
  for (const Case& c : cases) EXPECT_EQ(cmake_include_args(c.text), c.want) << c.text;
}

TEST(SplitCommand, ShellWords) {
  struct Case {
    std::string_view text;
    Strings want;
  };
  const Case cases[] = {
      {"cc -I\"my dir\" -I'a b' x.c", {"cc", "-Imy dir", "-Ia b", "x.c"}},
      {"a '' \"\" b", {"a", "", "", "b"}},
      {R"(a\ b c\)", {"a b", "c"}},
      {R"("x\"y\$z\\w\q")", {"x\"y$z\\w\\q"}},
      {"'a\\b' \"open", {"a\\b", "open"}},
      {"trailing\\", {"trailing"}},
      {"  ", {}},
      {"\"end\\", {"end\\"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_command(c.text), c.want) << c.text;
}

Strings strings_of(const std::vector<fs::path>& ps) {
  Strings out;
  for (const auto& p : ps) out.push_back(p.string());
  return out;
}

TEST(CompileCommands, IncludeValuesFromCommandsAndArguments) {
  tarv_testing::TempTree t;
  t.write("cc.json", R"([
    {"directory": "/r/build", "command": "cc -I../include -isystem /opt/x -iquote inc -Isrc -o a.o a.c", "file": "a.c"},
    {"directory": "/r/build", "arguments": ["cc", "-I", "gen", "-I"], "command": "cc -Iignored"},
    {"directory": "/r/build", "arguments": ["-I=sysroot/include", "-I-", "-I", "=x", "-include", "y.h", "-i", "z"]},
    {"directory": "/r/build", "arguments": ["-Isrc", "-I/opt/x"]},
    ["rel", null, ["-I", " sub "]]
  ])");
  auto got = read_compile_commands(t.path("cc.json"));
  ASSERT_FALSE(got.error) << *got.error;
  EXPECT_THAT(strings_of(got.dirs), ElementsAre("/r/build/../include", "/opt/x", "/r/build/inc", "/r/build/src",
                                                "/r/build/gen", (t.root() / "rel/sub").string()));
}

TEST(CompileCommands, Failures) {
  tarv_testing::TempTree t;
  struct Case {
    std::string_view text;
    std::string_view error;  // empty: no failure
  };
  const Case cases[] = {
      {"[]", ""},
      {"{}", "invalid type: map, expected a JSON array of compile commands"},
      {R"([{"directory": "a", "directory": "b"}])", "duplicate field `directory`"},
      {"[] []", "trailing characters"},
      {"[1]", "expected struct CompileEntry"},
      {R"([{"arguments": "cc"}])", "invalid type"},
  };
  for (const Case& c : cases) {
    t.write("db.json", c.text);
    auto got = read_compile_commands(t.path("db.json"));
    if (c.error.empty()) {
      EXPECT_FALSE(got.error) << c.text;
      EXPECT_THAT(got.dirs, IsEmpty());
    } else {
      ASSERT_TRUE(got.error) << c.text;
      EXPECT_THAT(*got.error, ::testing::HasSubstr(c.error));
      EXPECT_THAT(*got.error, ::testing::HasSubstr(" at line "));
      EXPECT_THAT(got.dirs, IsEmpty());
    }
  }
}

TEST(CompileCommands, CandidateFilesInOrder) {
  tarv_testing::TempTree t;
  for (const char* d : {"build", "out", "cmake-build-debug", "builds", "other", "lib/build-x", "lib/src"}) t.mkdir(d);
  t.write("build-file", "");  // a file, not a directory
  t.symlink(t.path("other").string(), "build-link");
  std::vector<ProjectRoot> roots{{"lib", "lib", "cmake", "lib/CMakeLists.txt"},
                                 {"", "top", "cmake", "CMakeLists.txt"},
                                 {"web", "web", "npm", "web/package.json"}};
  auto got = compile_commands_dirs(t.root(), roots);
  Strings rel;
  for (const auto& p : got) rel.push_back(fs::relative(p, t.root()).string());
  EXPECT_THAT(rel, ElementsAre("compile_commands.json", "build/compile_commands.json",
                               "builds/compile_commands.json", "cmake-build-debug/compile_commands.json",
                               "out/compile_commands.json", "lib/compile_commands.json",
                               "lib/build-x/compile_commands.json"));
}

TEST(JoinRel, Table) {
  EXPECT_EQ(join_rel("src", "../include"), "include");
  EXPECT_EQ(join_rel("", ".."), std::nullopt);
  EXPECT_EQ(join_rel("a/b", "./c\\d//e"), "a/b/c/d/e");
  EXPECT_EQ(join_rel("", ""), "");
  EXPECT_EQ(join_rel("a", ".."), "");
}

TEST(HeldDirs, EveryAncestorOnce) {
  std::vector<std::string_view> paths{"src/net/a.c", "src\\b.h", "top.c"};
  auto held = HeldDirs::of(paths);
  EXPECT_THAT(held.dirs, ElementsAre("", "src", "src/net"));
}

TEST(IncludeRoots, SourcesCountsAndFilters) {
  tarv_testing::TempTree t;
  t.write("src/main.c", "");
  t.write("include/lib/api.h", "");
  t.write("src/CMakeLists.txt", "include_directories(../include ${CMAKE_CURRENT_SOURCE_DIR} ${SOME_VAR}/x ..)\n"
                                "target_include_directories(app PRIVATE $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>)");
  t.write("CMakeLists.txt", "include_directories(${CMAKE_CURRENT_SOURCE_DIR} ..)");
  t.write("docs/CMakeLists.txt", "include_directories(.)");  // no C files below: never read
  t.write("build/compile_commands.json",
          fmt::format(R"([{{"directory": "{}", "arguments": ["-Iinclude", "-Ibuild", "-I/elsewhere"]}}])",
                      t.root().string()));
  t.write("out/compile_commands.json", "{}");
  std::vector<std::string> texts{"src/main.c", "include/lib/api.h", "docs/readme.md"};
  Files files;
  for (const auto& p : texts) files.emplace_back(p, "");
  tarv_testing::StderrCapture err;
  auto got = IncludeRoots::read(t.root(), files, {}, "repo-x");
  std::string lines = err.take();
  EXPECT_THAT(got.roots, ElementsAre("include", "", "src"));
  EXPECT_EQ(got.compile_commands, 1u);
  EXPECT_EQ(got.cmake, 3u);  // include (again), src, "" from the root list
  EXPECT_EQ(got.conventional, 1u);
  ASSERT_EQ(got.warnings.size(), 1u);
  EXPECT_THAT(got.warnings[0], ::testing::StartsWith("[c-includes] warning: skipped malformed compile_commands.json file="));
  EXPECT_THAT(got.warnings[0], ::testing::HasSubstr("out/compile_commands.json repo=repo-x: invalid type: map"));
  EXPECT_EQ(lines, got.warnings[0] + "\n");
}

TEST(IncludeRoots, NoCFilesReadsNothing) {
  tarv_testing::TempTree t;
  t.write("compile_commands.json", "{}");
  t.write("CMakeLists.txt", "include_directories(.)");
  Files files{{"main.go", ""}};
  auto got = IncludeRoots::read(t.root(), files, {}, "r");
  EXPECT_THAT(got.roots, IsEmpty());
  EXPECT_THAT(got.warnings, IsEmpty());
  EXPECT_EQ(got.compile_commands + got.cmake + got.conventional, 0u);
}

TEST(IncludeRoots, ALinkedBuildFileIsNotRead) {
  // The repository's CMakeLists.txt and compilation databases are links to
  // files outside it, directly or through a linked directory: none is read.
  tarv_testing::TempTree t;
  t.write("outside/CMakeLists.txt", "include_directories(leak)");
  t.write("outside/compile_commands.json",
          fmt::format(R"([{{"directory": "{}", "arguments": ["-Ileak2"]}}])", t.path("repo").string()));
  t.write("repo/src/main.c", "");
  t.write("repo/src/leak/x.h", "");
  t.write("repo/leak2/y.h", "");
  t.symlink(t.path("outside/CMakeLists.txt").string(), "repo/src/CMakeLists.txt");
  t.symlink(t.path("outside/compile_commands.json").string(), "repo/compile_commands.json");
  t.symlink(t.path("outside").string(), "repo/build");
  Files files{{"src/main.c", ""}};
  tarv_testing::StderrCapture err;
  auto got = IncludeRoots::read(t.path("repo"), files, {}, "r");
  EXPECT_EQ(got.compile_commands + got.cmake, 0u);
  EXPECT_THAT(got.roots, ::testing::Not(::testing::Contains("src/leak")));
  EXPECT_THAT(got.roots, ::testing::Not(::testing::Contains("leak2")));
  EXPECT_THAT(got.warnings, IsEmpty());
  // Named directly, a linked database is refused as well.
  EXPECT_TRUE(read_compile_commands(t.path("repo/compile_commands.json")).error);
  EXPECT_FALSE(read_compile_commands(t.path("outside/compile_commands.json")).error);
}

TEST(IncludeRoots, RootReachedThroughALink) {
  tarv_testing::TempTree t;
  t.write("real/inc/a.h", "");
  t.symlink(t.path("real").string(), "link");
  auto forms = RootForms::of(t.path("link"));
  const fs::path real = fs::canonical(t.path("real"));
  EXPECT_EQ(forms.repo_relative(real / "inc"), "inc");
  EXPECT_EQ(forms.repo_relative(t.path("link") / "inc"), "inc");
  EXPECT_EQ(forms.repo_relative(t.path("link") / "x/../inc"), "inc");
  EXPECT_EQ(forms.repo_relative("/definitely/elsewhere"), std::nullopt);
  EXPECT_EQ(forms.repo_relative("relative/path"), std::nullopt);
}

TEST(IncludeResolver, Table) {
  struct Case {
    std::string_view from, spec;
    std::optional<std::string> want;
    uint64_t via_roots;
  };
  const Case cases[] = {
      {"src::net::socket.c", "\"util.h\"", "src::net::util.h", 0},
      {"src::net::socket.c", "\"../common/log.h\"", "src::common::log.h", 0},
      {"src::net::socket.c", " <lib/api.h> ", "include::lib::api.h", 1},
      {"src::a.c", "<stdio.h>", std::nullopt, 0},
      {"src::a.c", "\"missing.h\"", "src::missing.h", 0},
      {"src::a.c", "\"/abs/path.h\"", std::nullopt, 0},
      {"src::a.c", "\"../../../x.h\"", std::nullopt, 0},
      {"a.c", "\"sub\\x.h\"", "sub::x.h", 0},
  };
  // The root search joins the path to each root in turn, or looks it up in
  // the roots' index: the same answers.
  for (const bool indexed : {false, true}) {
    IncludeResolver r;
    r.roots = {"", "include"};
    r.modules = {"src::net::util.h", "include::lib::api.h", "src::common::log.h", "sub::x.h"};
    if (indexed) r.index_roots();
    for (const Case& c : cases) {
      r.bound_via_roots = 0;
      EXPECT_EQ(r.resolve(c.from, c.spec), c.want) << c.from << " " << c.spec << " indexed=" << indexed;
      EXPECT_EQ(r.bound_via_roots, c.via_roots) << c.spec << " indexed=" << indexed;
    }
    // The first root wins; a root written with an empty segment is the same directory.
    IncludeResolver top;
    top.roots = {"", "include", "inc//deep"};
    top.modules = {"lib::api.h", "include::lib::api.h", "inc::deep::only.h"};
    if (indexed) top.index_roots();
    EXPECT_EQ(top.resolve("a.c", "<lib/api.h>"), "lib::api.h") << indexed;
    EXPECT_EQ(top.resolve("a.c", "<only.h>"), "inc::deep::only.h") << indexed;
    EXPECT_EQ(top.resolve("a.c", "<./only.h>"), "inc::deep::only.h") << indexed;
  }
}

}  // namespace c_includes_test
}  // namespace tarv_engine::build::c_includes
