#include "parsers/code/go/src/go_modules.h"

#include <gtest/gtest.h>

namespace go_modules_test {

using namespace tarv_parser_go;

namespace {

// The table's indexed lookups, checked against the scans of the module list.
std::optional<GoModuleMatch> mapped(const GoModules& t, std::string_view path, std::string_view file) {
  auto scanned = GoModules::map_import(t.modules, path, file);
  auto indexed = t.map(path, file);
  EXPECT_EQ(scanned.has_value(), indexed.has_value()) << path << " from " << file;
  if (scanned && indexed) {
    EXPECT_EQ(scanned->module, indexed->module) << path << " from " << file;
    EXPECT_EQ(scanned->package_qname, indexed->package_qname) << path << " from " << file;
  }
  EXPECT_EQ(GoModules::holds(t.modules, file), t.holds_file(file)) << file;
  return scanned;
}

}  // namespace

TEST(GoModules, EntriesAreNormalisedSortedAndDeduplicated) {
  auto t = GoModules::from_entries({{"./svc/", "  example/svc \n"},
                                    {"svc", "example/svc"},
                                    {"x", "   "},
                                    {"a\\b//./c", "example/abc"},
                                    {".", "example/root"},
                                    {"../up", "example/up"}});
  ASSERT_EQ(t.modules.size(), 4u);
  EXPECT_EQ(t.modules[0], (GoModule{"", "", "example/root"}));
  EXPECT_EQ(t.modules[1], (GoModule{"../up", "..::up", "example/up"}));
  EXPECT_EQ(t.modules[2], (GoModule{"a/b/c", "a::b::c", "example/abc"}));
  EXPECT_EQ(t.modules[3], (GoModule{"svc", "svc", "example/svc"}));
}

TEST(GoModules, ContextKey) {
  EXPECT_EQ(GoModules::from_entries({{"svc", "example/svc"}, {"", "example/root"}}).context_key(),
            "=example/root;svc=example/svc");
  EXPECT_EQ(GoModules::from_entries({}).context_key(), "");
  EXPECT_EQ(GoModules::root_only("m").context_key(), "=m");
  EXPECT_TRUE(GoModules::root_only("").modules.empty());
}

TEST(GoModules, MapImport) {
  auto t = GoModules::from_entries({{"", "example/app"}, {"tools", "example/app/tools"}});
  struct Case {
    const char* path;
    const char* module;  // nullptr: outside
    const char* qname;
  } cases[] = {
      {"example/app/tools/gen", "example/app/tools", "tools::gen"},
      {"example/app/toolsx", "example/app", "toolsx"},
      {"example/apptools", nullptr, ""},
      {"example/app", "example/app", ""},
      {"example/app/tools", "example/app/tools", "tools"},
      {"example/app//a/b/", "example/app", "a::b"},
      {"fmt", nullptr, ""},
  };
  for (const auto& c : cases) {
    auto m = mapped(t, c.path, "main");
    if (!c.module) {
      EXPECT_FALSE(m.has_value()) << c.path;
      continue;
    }
    ASSERT_TRUE(m.has_value()) << c.path;
    EXPECT_EQ(m->module->module_path, c.module) << c.path;
    EXPECT_EQ(m->package_qname, c.qname) << c.path;
  }
  EXPECT_FALSE(mapped(GoModules::root_only(""), "example/app", "x").has_value());
}

TEST(GoModules, SameModuleInTwoDirectoriesPrefersTheOneHoldingTheFile) {
  auto t = GoModules::from_entries({{"a", "example/m"}, {"b", "example/m"}});
  EXPECT_EQ(mapped(t, "example/m/x", "b::main")->package_qname, "b::x");
  EXPECT_EQ(mapped(t, "example/m/x", "a::main")->package_qname, "a::x");
  EXPECT_EQ(mapped(t, "example/m/x", "c::main")->package_qname, "a::x");
  // "bx" is not inside "b".
  EXPECT_EQ(mapped(t, "example/m/x", "bx::main")->package_qname, "a::x");
  // A nested copy of the module wins for files beneath it.
  auto n = GoModules::from_entries({{"a", "example/m"}, {"a/b", "example/m"}});
  EXPECT_EQ(mapped(n, "example/m", "a::b::f")->package_qname, "a::b");
}

TEST(GoModules, IndexedLookupsAgreeWithTheScans) {
  // Nested, repeated and prefix-sharing module paths, from files inside and
  // outside their directories.
  auto t = GoModules::from_entries({{"", "ex/app"},
                                    {"a", "ex/m"},
                                    {"a/b", "ex/m"},
                                    {"c", "ex/m"},
                                    {"d", "ex/m/sub"},
                                    {"e", "ex/app/"},
                                    {"svc/api", "ex/svc"},
                                    {"svc", "ex/svcx"}});
  const char* paths[] = {"ex/app", "ex/app/x", "ex/app//x", "ex/appx", "ex/m", "ex/m/x/y", "ex/m/sub",
                         "ex/m/sub/z", "ex/m/subx", "ex/svc/v", "ex/svcx", "ex", "", "/", "fmt"};
  const char* files[] = {"main", "a::f", "a::b::f", "a::bx::f", "c", "c::d::f", "d::f", "svc::api::f", "svc::f",
                         "::f", ""};
  for (const char* p : paths)
    for (const char* f : files) mapped(t, p, f);
  auto sub = GoModules::from_entries({{"svc/api", "ex/svc"}, {"x", "ex/x"}});
  for (const char* f : files) mapped(sub, "ex/svc/a", f);
}

}  // namespace go_modules_test
