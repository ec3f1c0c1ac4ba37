// Real Clojure sources no one here wrote (the .clj files inside Debian's
// Clojure jars: the language's own library, ring, clj-time) parse without a failure, and input nested far deeper
// than any thread stack could recurse is walked safely.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "parsers/code/clojure/src/parse.h"
#include "parsers/testing/src/parse_fixture.h"
#include "parsers/testing/src/small_stack.h"

namespace tarv_parser_clojure::testing {
namespace smoke_test {

using namespace tarv_parser_testing::snippets;
const SnippetParser parse_clj{parse_file, "src::a::b::core", "src/a/b/core.clj"};

namespace fs = std::filesystem;

// The jars' .clj entries, unpacked into a fresh temporary directory.
std::vector<fs::path> unpack_clj(const fs::path& into) {
  const fs::path jars = "/usr/share/java";
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::is_directory(jars, ec)) return out;
  int n = 0;
  for (const auto& e : fs::directory_iterator(jars, ec)) {
    std::string name = e.path().filename().string();
    bool clojure_lib = name.starts_with("clojure-") || name.starts_with("clj-") || name.starts_with("ring-");
    if (!clojure_lib || e.path().extension() != ".jar" || fs::is_symlink(e.path(), ec)) continue;
    fs::path dir = into / std::to_string(n++);
    fs::create_directories(dir);
    std::string cmd = "unzip -qq -o '" + e.path().string() + "' '*.clj' -d '" + dir.string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) continue;
  }
  for (fs::recursive_directory_iterator it(into, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && it->path().extension() == ".clj") out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ClojureSmoke, DebianJarSourcesParse) {
  fs::path tmp = fs::temp_directory_path() / ("tarv-clj-smoke-" + std::to_string(getpid()));
  std::vector<fs::path> files = unpack_clj(tmp);
  if (files.empty()) {
    fs::remove_all(tmp);
    GTEST_SKIP() << "no .clj sources in Debian's Clojure jars";
  }
  size_t functions = 0, imports = 0;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto r = parse_clj(text, "smoke::file", f.string());
    ASSERT_FALSE(r.fp.nodes.empty()) << f;
    for (const auto& [id, kind] : r.fp.nav.node_kinds) functions += kind == nk::FUNCTION;
    imports += r.fp.imports.size();
  }
  fs::remove_all(tmp);
  EXPECT_GT(functions, files.size());
  EXPECT_GT(imports, files.size());
}

using tarv_parser_testing::on_small_stack;

TEST(ClojureSmoke, DeepNestingDoesNotRecurse) {
  constexpr int kDepth = 20000;
  std::string src = "(ns a (:require [clj-http.client :as http]))\n(defn f [] ";
  for (int i = 0; i < kDepth; ++i) src += "(g ";
  src += "(http/get \"/deep\")";
  for (int i = 0; i < kDepth; ++i) src += ")";
  src += ")";
  size_t calls = 0, endpoints = 0;
  on_small_stack([&] {
    auto r = parse_clj(src);
    calls = r.fp.calls.size();
    endpoints = r.lines("[clj-http]").size();
  });
  EXPECT_EQ(calls, size_t(kDepth) + 1);
  EXPECT_EQ(endpoints, 1u);
}

}  // namespace smoke_test
}  // namespace tarv_parser_clojure::testing
