// tsconfig path aliases and import source resolution.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/src/json_reader.h"
#include "engine/src/pipeline/languages/ts_aliases.h"
#include "testing/src/stderr_capture.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine::build::lang_build {
namespace ts_aliases_test {

using ::testing::ElementsAre;
using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(TsAliases, CleaningAcceptsCommentsAndTrailingCommas) {
  std::string cleaned = clean_tsconfig(R"({
  // line comment
  "compilerOptions": { /* block */ "baseUrl": "src//x", "paths": { "a/*": ["b/*",], }, },
})");
  auto doc = tarv_core::json::parse(cleaned);
  ASSERT_TRUE(doc) << cleaned;
  EXPECT_EQ(doc->find("compilerOptions")->find("baseUrl")->text, "src//x");
  EXPECT_EQ(clean_tsconfig("{} // no line feed"), "{} ");
  EXPECT_EQ(clean_tsconfig("[1 /* open"), "[1  ");
  EXPECT_EQ(clean_tsconfig(R"(["a\",]", 2 ,]  )"), R"(["a\",]", 2 ]  )");
  // A byte-order mark, as Windows editors write one, only at the start.
  EXPECT_EQ(clean_tsconfig("\xEF\xBB\xBF{\"a\": \"\xEF\xBB\xBF\"}"), "{\"a\": \"\xEF\xBB\xBF\"}");
}

TEST(TsAliases, ReadPicksOneFilePerDirectoryAndSortsPatterns) {
  tarv_testing::TempTree t;
  t.write("tsconfig.json", R"({"compilerOptions": {"baseUrl": " "}})");  // no paths
  t.write("tsconfig.base.json", R"({"compilerOptions": {"paths": {
    "~/*": ["src/*"], "~app/*": ["src/app/*", "lib/app/*"], "~app/core": ["core"], "lodash": ["x"], " ": ["y"]}}})");
  t.write("web/admin/tsconfig.json", "\xEF\xBB\xBF" R"({"compilerOptions": {"baseUrl": "src", "paths": {"@/*": ["*"]}}})");
  t.write("web/admin/tsconfig.base.json", R"({"compilerOptions": {"paths": {"never": ["used"]}}})");
  t.write("bad/tsconfig.json", "{ nope");
  t.write("bad/tsconfig.base.json", R"({"compilerOptions": {"paths": {"b": ["c"]}}})");
  t.write("none/tsconfig.json", R"({"paths": {"a": ["b"]}})");
  std::vector<tarv_code_domain::project_roots::ProjectRoot> roots{
      {"web/admin", "admin", "npm", "web/admin/package.json"},
      {"bad", "bad", "npm", "bad/package.json"},
      {"none", "none", "npm", "none/package.json"},
      {"../outside", "x", "npm", "x"}};
  tarv_testing::StderrCapture cap;
  auto set = TsAliasSet::read(t.root(), roots, "repo");
  std::string err = cap.take();
  ASSERT_EQ(set.entries.size(), 3u);
  EXPECT_EQ(set.entries[0].file, "tsconfig.base.json");
  EXPECT_EQ(set.entries[0].base_url, ".");
  EXPECT_EQ(set.entries[0].pairs, (Pairs{{"lodash", "x"}, {"~app/core", "core"}, {"~app/*", "src/app/*"}, {"~/*", "src/*"}}));
  EXPECT_EQ(set.entries[1].dir, "bad");
  EXPECT_EQ(set.entries[2].dir_qname, "web::admin");
  EXPECT_EQ(set.entries[2].file, "tsconfig.json");
  EXPECT_EQ(err, "[tsconfig] 4 path aliases (baseUrl=.) file=tsconfig.base.json repo=repo\n"
                 "[tsconfig] unparsed file=" + (t.root() / "bad" / "tsconfig.json").string() + "\n"
                 "[tsconfig] 1 path aliases (baseUrl=.) file=bad/tsconfig.base.json repo=repo\n"
                 "[tsconfig] 1 path aliases (baseUrl=src) file=web/admin/tsconfig.json repo=repo\n");
}

TEST(TsAliases, APatternWrittenTwiceMapsAsItsLastEntry) {
  tarv_testing::TempTree t;
  t.write("tsconfig.json", R"({"compilerOptions": {"paths": {
    "@app/*": ["old/*"], "@lib": ["old"], "@app/*": ["new/*"], "gone": ["x"], "gone": "not a list", "@lib": ["new"]}}})");
  tarv_testing::StderrCapture cap;
  auto set = TsAliasSet::read(t.root(), {}, "repo");
  ASSERT_EQ(set.entries.size(), 1u);
  EXPECT_EQ(set.entries[0].pairs, (Pairs{{"@lib", "new"}, {"@app/*", "new/*"}}));
  EXPECT_EQ(resolve_ts_source_aliased("src::main", "@app/x", set), "new::x");
  EXPECT_EQ(cap.take(), "[tsconfig] 2 path aliases (baseUrl=.) file=tsconfig.json repo=repo\n");
}

TEST(TsAliases, ALinkedConfigIsNotRead) {
  tarv_testing::TempTree t;
  t.write("outside/tsconfig.json", R"({"compilerOptions": {"paths": {"leak/*": ["x/*"]}}})");
  t.mkdir("repo/web");
  t.symlink(t.path("outside/tsconfig.json").string(), "repo/tsconfig.json");
  t.symlink(t.path("outside").string(), "repo/web/app");
  std::vector<tarv_code_domain::project_roots::ProjectRoot> roots{{"web/app", "app", "npm", "web/app/package.json"}};
  tarv_testing::StderrCapture quiet;
  EXPECT_TRUE(TsAliasSet::read(t.path("repo"), roots, "repo").entries.empty());
}

TEST(TsAliases, Resolution) {
  TsAliasSet set;
  set.entries.push_back({"", "", ".", {{"~lib", "lib/index.ts"}, {"~up", "../x"}, {"~app/*", "src/app/*"}}, "tsconfig.json"});
  set.entries.push_back({"web", "web", "src", {{"@/*", "*"}}, "tsconfig.json"});
  set.entries.push_back({"we", "we", ".", {{"@/*", "never/*"}}, "tsconfig.json"});
  // Patterns in their stored order: literals, then the longer text before
  // the '*' first, then byte order; the first match wins.
  set.entries.push_back({"libs", "libs", ".",
                         {{"@org/a", "first/a"}, {"@org/a", "second/a"}, {"@org/a/*.css", "css/*"},
                          {"@org/a/*", "a/src/*"}, {"@org/*.js", "js/*"}, {"@org/*", "*/src/index"}, {"*", "any/*"}},
                         "tsconfig.base.json"});
  set.entries.push_back({"libs/x:", "libs::x:", ".", {{"odd", "odd"}}, "tsconfig.json"});
  struct Row {
    std::string importer, spec;
    std::optional<std::string> want;
  };
  const std::vector<Row> rows{
      {"src::app::main", "./util", "src::app::util"},
      {"src::app::main", "'../lib/x.js'", "src::lib::x"},
      {"src::app::main", "./a//b/./c.tsx", "src::app::a::b::c"},
      {"src::app::main", "../../../x", "x"},
      {"src::app::main", ".", "src::app"},
      {"main", "./x", "x"},
      {"src::app::main", "react", std::nullopt},
      {"src::app::main", "~app/util/strings", "src::app::util::strings"},
      {"src::app::main", "~lib", "lib::index"},
      {"src::app::main", "~up", std::nullopt},
      {"web::pages::home", "@/ui/button", "web::src::ui::button"},
      {"web", "@/ui/button", "web::src::ui::button"},
      {"api::main", "@/ui/button", std::nullopt},
      {"libs::m", "@org/a", "libs::first::a"},
      {"libs::m", "@org/a/theme.css", "libs::css::theme"},
      {"libs::m", "@org/a/b/c", "libs::a::src::b::c"},
      {"libs::m", "@org/b.js", "libs::js::b"},
      {"libs::m", "@org/b", "libs::b::src::index"},
      {"libs::m", "@org", "libs::any::@org"},
      // A directory name that ends in ':' still holds the importer.
      {"libs::x:::m", "odd", "libs::x:::odd"},
      {"libs::x:::m", "@org/b", std::nullopt},
  };
  // Resolution scans the records and pairs, or looks them up in the set's
  // index: the same answers.
  for (const bool indexed : {false, true}) {
    TsAliasSet s = set;
    if (indexed) s.index();
    for (const Row& r : rows)
      EXPECT_EQ(resolve_ts_source_aliased(r.importer, r.spec, s), r.want)
          << r.importer << " " << r.spec << " indexed=" << indexed;
  }
  EXPECT_EQ(resolve_ts_source_aliased("src::a", "react", TsAliasSet{}), std::nullopt);
  EXPECT_EQ(resolve_relative_source("src::a", "lodash"), std::nullopt);
  EXPECT_EQ(resolve_relative_source("src::a", "contracts/Token.sol"), "src::contracts::Token");
  EXPECT_EQ(resolve_relative_source("src::a", "<stdio.h>"), std::nullopt);
  EXPECT_EQ(resolve_relative_source("ui::main", " \"./View.swift\" "), "ui::View");
  EXPECT_EQ(resolve_relative_source("a", ".."), std::nullopt);
}

TEST(TsAliases, DartPackageUrisNameTheirPackagesLibFiles) {
  const std::vector<DartPackage> packages{{"shop", ""}, {"core", "packages/core"}, {"twice", "a"}, {"twice", "b"}};
  struct Row {
    const char* importer;
    const char* spec;
    std::optional<std::string> want;
  };
  for (const Row& r : std::vector<Row>{
           {"lib::main", "package:shop/api/user_api.dart", "lib::api::user_api"},
           {"lib::pages::home", "'package:shop/main.dart'", "lib::main"},
           {"lib::main", "package:core/src/models/user.dart", "packages::core::lib::src::models::user"},
           {"lib::main", "package:http/http.dart", "lib::package:http::http"},
           {"lib::main", "package:twice/x.dart", "lib::package:twice::x"},
           {"lib::main", "package:shop", std::nullopt},
           {"lib::main", "dart:async", std::nullopt},
           {"lib::pages::home", "../api/user_api.dart", "lib::api::user_api"},
       }) {
    EXPECT_EQ(resolve_dart_source(r.importer, r.spec, packages), r.want) << r.importer << " " << r.spec;
  }
}

}  // namespace ts_aliases_test
}  // namespace tarv_engine::build::lang_build
