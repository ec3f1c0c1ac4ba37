#include "code-domain/src/repo/languages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace tarv_code_domain::languages {
namespace repo_languages_test {

TEST(LanguagesTest, RowsAreConsistent) {
  std::set<std::string_view> words;
  std::map<std::string_view, std::string_view> unmarked;  // extension -> word
  for (const Language& l : table()) {
    EXPECT_TRUE(words.insert(l.word).second) << l.word;
    EXPECT_EQ(by_word(l.word), &l);
    EXPECT_NE(by_word(l.group), nullptr) << l.word;
    EXPECT_NE(by_word(l.caveats), nullptr) << l.word;
    std::string_view js = l.javascript;
    while (!js.empty()) {
      std::string_view e = js.substr(0, js.find(' '));
      EXPECT_TRUE(lists(l.extensions, e)) << e << " in " << l.word;
      js.remove_prefix(std::min(js.size(), e.size() + 1));
    }
    if (!l.marker.empty()) continue;
    std::string_view exts = l.extensions;
    while (!exts.empty()) {
      std::string_view e = exts.substr(0, exts.find(' '));
      EXPECT_TRUE(unmarked.emplace(e, l.word).second) << e << " in " << l.word << " and " << unmarked[e];
      EXPECT_EQ(of_extension(e), &l) << e;
      exts.remove_prefix(std::min(exts.size(), e.size() + 1));
    }
  }
}

TEST(LanguagesTest, ExtensionsAndTheirWords) {
  struct Case {
    const char* ext;
    const char* word;  // null: no row
    const char* fence;
  };
  const Case cases[] = {
      {"ts", "typescript", "typescript"}, {"js", "typescript", "javascript"}, {"tsx", "react", "typescript"},
      {"jsx", "react", "javascript"},     {"c", "c_cpp", "cpp"},              {"tpp", "c_cpp", "cpp"},
      {"vue", "vue", ""},                 {"tf", "terraform", ""},            {"gql", "graphql", ""},
      {"C", nullptr, ""},                 {"", nullptr, ""},                  {"c h", nullptr, ""},
  };
  for (const auto& c : cases) {
    const Language* row = of_extension(c.ext);
    if (!c.word) {
      EXPECT_EQ(row, nullptr) << c.ext;
      continue;
    }
    ASSERT_NE(row, nullptr) << c.ext;
    EXPECT_EQ(row->word, c.word) << c.ext;
    EXPECT_EQ(fence_of(*row, c.ext), c.fence) << c.ext;
  }
  EXPECT_EQ(by_word("angular")->caveats, "typescript");
  EXPECT_EQ(of_path("src/app/x.component.ts")->word, "angular");
}

// The row of a path is the first in lookup order that lists its extension
// and whose marker, if any, the path holds.
TEST(LanguagesTest, PathsTakeTheFirstRowInLookupOrder) {
  auto scan = [](std::string_view path) -> const Language* {
    const size_t cut = path.find_last_of("/\\");
    const std::string_view ext = extension_of(cut == std::string_view::npos ? path : path.substr(cut + 1));
    if (ext.empty()) return nullptr;
    for (const Language& l : table())
      if (lists(l.extensions, ext) && (l.marker.empty() || path.find(l.marker) != std::string_view::npos)) return &l;
    return nullptr;
  };
  const char* paths[] = {"main.go", "a/b/c.py", "x.pyi", "src/app/x.component.ts", "src/app/x.ts",
                         "a.component.ts/b.ts", "w.tsx", "lib.rs", "k.kts", "x.hpp", "q.graphqls",
                         "s.avsc", ".go", "dir.go/file", "dir\\file.java", "Makefile", "x.", "x.GO",
                         "a b.c h", "x.component.tsx"};
  for (const char* p : paths) EXPECT_EQ(of_path(p), scan(p)) << p;
  // Every listed extension finds its row, and a marked row only with its marker.
  for (const Language& l : table()) {
    std::string_view exts = l.extensions;
    while (!exts.empty()) {
      const std::string_view e = exts.substr(0, exts.find(' '));
      const std::string path = "d/f" + std::string(l.marker.empty() ? "." : std::string(l.marker).substr(0, l.marker.size() - e.size())) +
                               std::string(e);
      EXPECT_EQ(of_path(path), &l) << path;
      EXPECT_EQ(of_path(path), scan(path)) << path;
      exts.remove_prefix(std::min(exts.size(), e.size() + 1));
    }
  }
}

}  // namespace repo_languages_test
}  // namespace tarv_code_domain::languages
