// Every TypeScript and JavaScript file of a few installed npm packages (the
// TypeScript compiler's library, rxjs's sources, Express and its
// dependencies) parses into a record.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "parsers/code/typescript/tests/fixture.h"

namespace smoke_test {

namespace fs = std::filesystem;

TEST(Smoke, InstalledPackagesParse) {
  fs::path nm = fs::path(TARV_SOURCE_DIR) / "node_modules";
  if (!fs::is_directory(nm / "typescript")) GTEST_SKIP() << "node_modules not installed";
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(nm); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    std::string rel = fs::relative(p, nm).string();
    if (it->is_directory()) {
      // Grammar packages hold generated parsers, not code worth the time.
      if (it.depth() == 0 && rel.starts_with("tree-sitter")) it.disable_recursion_pending();
      continue;
    }
    std::string name = p.filename().string();
    if (!it->is_regular_file() || !(name.ends_with(".ts") || name.ends_with(".js"))) continue;
    files.push_back(p);
  }
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 500u);
  size_t nodes = 0, parsed = 0;
  for (const fs::path& p : files) {
    std::ifstream in(p, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string rel = fs::relative(p, nm).string();
    testing::internal::CaptureStderr();
    auto r = tarv_parser_typescript::parse_file(text, rel, rel, ts_test::kRepo);
    testing::internal::GetCapturedStderr();
    auto* fp = std::get_if<tarv_code_domain::FileParse>(&r);
    ASSERT_NE(fp, nullptr) << rel;
    ASSERT_FALSE(fp->nodes.empty()) << rel;
    nodes += fp->nodes.size();
    parsed += 1;
  }
  EXPECT_EQ(parsed, files.size());
  EXPECT_GT(nodes, 2 * files.size());  // more than the module nodes
}

}  // namespace smoke_test

namespace smoke_test {

TEST(Smoke, DeeplyNestedCodeDoesNotExhaustTheStack) {
  const size_t depth = 50000;
  std::string nested;
  for (size_t i = 0; i < depth; ++i) nested += "g(this.x, [";
  nested += "Color.Red";
  for (size_t i = 0; i < depth; ++i) nested += "])";
  // `g` is a parameter: each call's scope is looked up through the nesting.
  std::string src = "class C { m(g) { " + nested + "; } }\nexport const v = " + std::string(depth, '[') +
                    std::string(depth, ']') + ";\n";
  auto r = tarv_parser_typescript::parse_file(src, "deep.ts", "deep", ts_test::kRepo);
  auto* fp = std::get_if<tarv_code_domain::FileParse>(&r);
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(fp->calls.size(), depth);
}

}  // namespace smoke_test
