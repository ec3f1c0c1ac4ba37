// Real Java sources no one here wrote parse without a failure, and input
// nested far deeper than any thread stack could recurse is walked safely.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "parsers/code/java/src/parse.h"
#include "parsers/testing/src/row_renderings.h"
#include "parsers/testing/src/small_stack.h"
#include "core/src/nesting.h"

namespace smoke_test {

namespace fs = std::filesystem;
using namespace tarv_parser_testing::rows;
namespace {
const auto parse = snippet_parser<Parsed>(tarv_parser_java::parse_file, "a::b::Foo", "src/Foo.java");
}  // namespace

TEST(JavaSmoke, InstalledAndroidSourcesParse) {
  const fs::path root = fs::path(TARV_SOURCE_DIR) / "node_modules";
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && it->path().extension() == ".java") files.push_back(it->path());
  if (files.empty()) GTEST_SKIP() << "no Java sources under node_modules";
  std::sort(files.begin(), files.end());
  size_t methods = 0;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto p = parse(text, "smoke::File", f.string());
    ASSERT_FALSE(p.fp.nodes.empty()) << f;
    for (const auto& [id, kind] : p.fp.nav.node_kinds) methods += kind == nk::METHOD;
  }
  EXPECT_GT(methods, files.size());
}

namespace {

// Runs `fn` on a thread with a small stack, so a walk that recursed to the
// depth of its input would overflow it.
using tarv_parser_testing::on_small_stack;

}  // namespace

TEST(JavaSmoke, DeepNestingDoesNotRecurse) {
  // Class nesting: every level's CODE cell copies its whole text (and each
  // doc lookup climbs to the root), so the depth stays moderate; the small
  // stack still catches a walk that recurses per level.
  constexpr int kClasses = 1000;
  std::string cls;
  for (int i = 0; i < kClasses; ++i) cls += "class A{";
  cls += "void m(){go();}";
  for (int i = 0; i < kClasses; ++i) cls += "}";
  // Expressions and lambdas inside one method nest far deeper.
  constexpr int kDepth = 20000;
  std::string expr = "class E { void m() { int x = ";
  for (int i = 0; i < kDepth; ++i) expr += "(f(";
  expr += "1";
  for (int i = 0; i < kDepth; ++i) expr += "))";
  expr += "; } }";
  size_t classes = 0, calls = 0;
  on_small_stack([&] {
    auto p = parse(cls, "deep::F");
    classes = p.nodes(nk::CLASS).size();
    auto q = parse(expr, "deep::E");
    calls = q.fp.calls.size();
  });
  // Classes deeper than the nesting bound are not recorded.
  EXPECT_EQ(classes, tarv_core::nesting::kMaxDepth);
  EXPECT_EQ(calls, size_t(kDepth));
}

}  // namespace smoke_test
