// Real Kotlin sources no one here wrote parse without a failure, and input
// nested far deeper than any thread stack could recurse is walked safely.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "parsers/code/kotlin/src/parse.h"
#include "parsers/code/kotlin/tests/trace_lines.h"
#include "parsers/testing/src/row_renderings.h"
#include "parsers/testing/src/small_stack.h"
#include "core/src/nesting.h"

namespace smoke_test {

namespace fs = std::filesystem;
using namespace tarv_parser_testing::rows;
using namespace kt;
namespace {
const auto parse = snippet_parser<Parsed>(tarv_parser_kotlin::parse_file, "p::File", "src/File.kt");
}  // namespace

TEST(KotlinSmoke, InstalledAndroidSourcesParse) {
  const fs::path root = fs::path(TARV_SOURCE_DIR) / "node_modules";
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && it->path().extension() == ".kt") files.push_back(it->path());
  if (files.empty()) GTEST_SKIP() << "no Kotlin sources under node_modules";
  std::sort(files.begin(), files.end());
  std::vector<FileParse> parses;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto p = parse(text, "smoke::File", f.string());
    ASSERT_FALSE(p.fp.nodes.empty()) << f;
    parses.push_back(std::move(p.fp));
  }
  auto lines = trace_lines(parses, "smoke");
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_TRUE(lines[0].starts_with("[kotlin] entities: " + std::to_string(files.size()) + " file(s) ")) << lines[0];
  EXPECT_EQ(lines[0].find("fns=0 "), std::string::npos) << lines[0];
}

namespace {

using tarv_parser_testing::on_small_stack;

}  // namespace

TEST(KotlinSmoke, DeepNestingDoesNotRecurse) {
  // Class nesting: every level's CODE cell copies its whole text (and each
  // doc lookup climbs to the root), so the depth stays moderate; the small
  // stack still catches a walk that recurses per level.
  constexpr int kClasses = 1000;
  std::string cls;
  for (int i = 0; i < kClasses; ++i) cls += "class A {\n";
  cls += "fun m() { go() }\n";
  for (int i = 0; i < kClasses; ++i) cls += "}\n";
  constexpr int kDepth = 20000;
  std::string expr = "fun m() {\n  val x = ";
  for (int i = 0; i < kDepth; ++i) expr += "f(";
  expr += "\"/a\" + b";
  for (int i = 0; i < kDepth; ++i) expr += ")";
  expr += "\n}\n";
  // A concatenation nests on its left operand.
  std::string concat = "fun m() {\n  rest.getForObject(\"/a/\"";
  for (int i = 0; i < kDepth; ++i) concat += " + b";
  concat += ")\n}\n";
  size_t classes = 0, calls = 0, endpoints = 0;
  on_small_stack([&] {
    auto p = parse(cls, "deep::F");
    classes = p.nodes(nk::CLASS).size();
    auto q = parse(expr, "deep::E");
    calls = q.fp.calls.size();
    auto r = parse(concat, "deep::C");
    endpoints = r.nodes(nk::ENDPOINT).size();
  });
  // Classes deeper than the nesting bound are not recorded.
  EXPECT_EQ(classes, tarv_core::nesting::kMaxDepth);
  EXPECT_EQ(calls, size_t(kDepth));
  EXPECT_EQ(endpoints, 1u);
}

}  // namespace smoke_test

namespace smoke_test {

// The grammar's scanner, at an annotation on the file's last line, skips to
// the next blank or line break: a file that ends there without one is read
// with a line break after it, and its declarations are those of the text.
TEST(KotlinSmoke, AnnotationAtTheEndOfTheFileEndsTheParse) {
  struct Row {
    const char* src;
    std::vector<std::string> classes;
  };
  const Row rows[] = {
      {"class A\n@S", {"CLASS p::A"}},
      {"class A\n@Suppress(\"x\")", {"CLASS p::A"}},
      {"class A\n@S(x", {"CLASS p::A"}},
      {"val a = 1\n@get:S(", {}},
      {"class A\n@S\nclass B", {"CLASS p::A", "CLASS p::B"}},
      {"class A\nval s = \"@x\"", {"CLASS p::A"}},
  };
  for (const auto& r : rows) {
    auto p = parse(r.src);
    EXPECT_EQ(p.nodes(nk::CLASS), r.classes) << r.src;
    const tarv_core::Node* module = p.node(nk::MODULE, "p::File");
    ASSERT_NE(module, nullptr) << r.src;
  }
  // Annotated declarations read again on their own: the text read ends
  // with the annotation expression, line break or not.
  EXPECT_NE(parse("@S(\"x\")\n@D\nclass A\n@S(\"x\")\n").node(nk::MODULE, "p::File"), nullptr);
}

}  // namespace smoke_test
