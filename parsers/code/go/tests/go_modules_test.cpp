#include "parsers/code/go/src/go_modules.h"

#include <gtest/gtest.h>

namespace go_modules_test {

using namespace tarv_parser_go;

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
    auto m = GoModules::map_import(t.modules, c.path, "main");
    if (!c.module) {
      EXPECT_FALSE(m.has_value()) << c.path;
      continue;
    }
    ASSERT_TRUE(m.has_value()) << c.path;
    EXPECT_EQ(m->module->module_path, c.module) << c.path;
    EXPECT_EQ(m->package_qname, c.qname) << c.path;
  }
  EXPECT_FALSE(GoModules::map_import(GoModules::root_only("").modules, "example/app", "x").has_value());
}

TEST(GoModules, SameModuleInTwoDirectoriesPrefersTheOneHoldingTheFile) {
  auto t = GoModules::from_entries({{"a", "example/m"}, {"b", "example/m"}});
  EXPECT_EQ(GoModules::map_import(t.modules, "example/m/x", "b::main")->package_qname, "b::x");
  EXPECT_EQ(GoModules::map_import(t.modules, "example/m/x", "a::main")->package_qname, "a::x");
  EXPECT_EQ(GoModules::map_import(t.modules, "example/m/x", "c::main")->package_qname, "a::x");
  // "bx" is not inside "b".
  EXPECT_EQ(GoModules::map_import(t.modules, "example/m/x", "bx::main")->package_qname, "a::x");
  // A nested copy of the module wins for files beneath it.
  auto n = GoModules::from_entries({{"a", "example/m"}, {"a/b", "example/m"}});
  EXPECT_EQ(GoModules::map_import(n.modules, "example/m", "a::b::f")->package_qname, "a::b");
}

}  // namespace go_modules_test
