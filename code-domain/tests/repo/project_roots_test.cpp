#include "code-domain/src/repo/project_roots.h"

#include <gtest/gtest.h>

#include "testing/src/temp_tree.h"

namespace tarv_code_domain::project_roots {
namespace repo_project_roots_test {

using tarv_testing::TempTree;

TEST(ProjectRootsTest, DeclaredNames) {
  struct Case {
    const char* file;
    const char* text;
    std::optional<std::string> name;
  } cases[] = {
      {"Cargo.toml", "[workspace]\nmembers = []\n[package]\nname = \"my-crate\" # x\n", "my-crate"},
      {"Cargo.toml", "[workspace]\n[workspace.package]\nname = \"no\"\n", std::nullopt},
      {"Cargo.toml", "[[bin]]\nname = \"tool\"\n", std::nullopt},
      {"package.json", "{\"author\": {\"name\": \"someone\"}, \"deps\": [\"name\"], \"name\": \"@scope/web\"}",
       "@scope/web"},
      {"package.json", "{\"name\": \"caf\\u00e9\"}", "caf\xc3\xa9"},
      {"package.json", "{\"private\": true}", std::nullopt},
      {"composer.json", "{\"name\": \"vendor/pkg\"}", "vendor/pkg"},
      {"pyproject.toml", "[build-system]\nrequires = []\n[project]\nname = 'svc'\n", "svc"},
      {"pyproject.toml", "[tool.poetry]\nname = \"poetic\"\n", "poetic"},
      {"go.mod", "// c\nmodule example.com/org/api // trailing\n\ngo 1.21\n", "api"},
      {"go.mod", "module \"example.com/quoted\"\n", "quoted"},
      {"go.mod", "module example.com/\n", std::nullopt},
      {"pubspec.yaml", "description: x\nname: my_app # app\n", "my_app"},
      {"pom.xml",
       "<project><!-- <artifactId>c</artifactId> --><parent><artifactId>parent</artifactId></parent>"
       "<artifactId> orders </artifactId><dependencies><dependency><artifactId>lib</artifactId></dependency>"
       "</dependencies></project>",
       "orders"},
      {"Package.swift", "let package = Package(\n  name: \"Kit\",\n  products: [])", "Kit"},
      {"mix.exs", "def project do\n  [app: :shop_web, version: \"0.1.0\"]\n", "shop_web"},
      {"CMakeLists.txt", "# project(No)\ncmake_minimum_required(VERSION 3.20)\nPROJECT(Engine CXX)\n", "Engine"},
      {"Api.csproj", "<Project/>", "Api"},
      {"build.gradle", "plugins {}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(declared_name(c.file, c.text), c.name) << c.file << ": " << c.text;
}

TEST(ProjectRootsTest, ManifestsAndTheirOrder) {
  EXPECT_EQ(manifest_ecosystem("package.json"), "npm");
  EXPECT_EQ(manifest_ecosystem("CMakeLists.txt"), "cmake");
  EXPECT_EQ(manifest_ecosystem("Cargo.toml"), "cargo");
  EXPECT_EQ(manifest_ecosystem("Web.csproj"), "dotnet");
  EXPECT_EQ(manifest_ecosystem(".csproj"), std::nullopt);
  EXPECT_EQ(manifest_ecosystem("README.md"), std::nullopt);
  EXPECT_LT(manifest_rank("Cargo.toml"), manifest_rank("package.json"));
  EXPECT_LT(manifest_rank("package.json"), manifest_rank("go.mod"));
  EXPECT_LT(manifest_rank("Gemfile"), manifest_rank("Web.csproj"));
  EXPECT_LT(manifest_rank("Web.csproj"), manifest_rank("CMakeLists.txt"));
  EXPECT_FALSE(marks_root("CMakeLists.txt", "add_subdirectory(lib)\n"));
  EXPECT_TRUE(marks_root("CMakeLists.txt", "project(x)\n"));
  EXPECT_TRUE(marks_root("package.json", "{}"));
}

TEST(ProjectRootsTest, ProjectNameTriesManifestsInOrderThenTheDirectory) {
  TempTree t;
  t.write("both/go.mod", "module example.com/gomod\n");
  t.write("both/package.json", "{\"name\": \"from-npm\"}");
  t.write("gomod/go.mod", "module example.com/x/gomod-name\n");
  t.write("nameless/package.json", "{}");
  t.mkdir("plain-dir");
  EXPECT_EQ(project_name(t.path("both")), "from-npm");
  EXPECT_EQ(project_name(t.path("gomod")), "gomod-name");
  EXPECT_EQ(project_name(t.path("nameless")), "nameless");
  EXPECT_EQ(project_name(t.path("plain-dir/")), "plain-dir");
  EXPECT_EQ(project_name(t.path("missing")), "missing");
  EXPECT_EQ(project_name("/"), std::nullopt);
}

}  // namespace repo_project_roots_test
}  // namespace tarv_code_domain::project_roots
