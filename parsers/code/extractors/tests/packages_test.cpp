// Package manifests and their text readers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsers/code/extractors/src/packages/packages.h"

namespace tarv_code_extractors::packages {
namespace packages_test {

const NodeId kModule{7};
const RepoId kRepo{3};

TEST(PackagesTest, Manifests) {
  struct Case {
    std::string path;
    std::string text;
    std::vector<std::string> qnames;
  };
  const Case cases[] = {
      {"package.json", R"({"dependencies": {"react": "^18", "@scope/x": "^1"}, "devDependencies": {"react": "^18"}})",
       {"package:npm:react", "package:npm:@scope/x"}},
      {"composer.json", R"({"require": {"php": ">=8.1", "ext-json": "*", "monolog/monolog": "^3"}})",
       {"package:composer:ext-json", "package:composer:monolog/monolog"}},
      // The member name opens the object; the same word as a keyword of the package does not.
      {"package.json",
       R"({"keywords": ["npm", "dependencies"], "funding": {"url": "https://x"}, "dependencies" : {"has": "^1"}})",
       {"package:npm:has"}},
      {"composer.json", R"({"keywords": ["require"], "support": {"issues": "x"}, "require": {"monolog/monolog": "^3"}})",
       {"package:composer:monolog/monolog"}},
      {"Cargo.toml",
       "[dependencies]\nserde = { version = \"1\", features = [\"derive\"] }\ntokio = \"1\"\n"
       "[dev-dependencies]\ntempfile = \"3\"\n[workspace.dependencies]\nrand = \"1\"\n",
       {"package:cargo:serde", "package:cargo:tokio", "package:cargo:tempfile"}},
      {"pyproject.toml",
       "[project]\ndependencies = [\"requests>=2\", \"pydantic[email]\"]\n"
       "[tool.poetry.dependencies]\npython = \"^3.11\"\nhttpx = \"*\"\n",
       {"package:pypi:requests", "package:pypi:pydantic", "package:pypi:httpx"}},
      // Dotted keys name the table they set; keys of array-of-tables elements are no dependencies; a file
      // the TOML reader refuses (the trailing `broken =`) is read line by line to the same names.
      {"Cargo.toml",
       "[dependencies]\nserde.workspace = true\nlog = { workspace = true }\n[dev-dependencies]\nrand = \"1\"\n"
       "[[bench]]\nname = \"b\"\nharness = false\n[[bin]]\nname = \"x\"\n",
       {"package:cargo:serde", "package:cargo:log", "package:cargo:rand"}},
      {"Cargo.toml",
       "[dependencies]\nserde.workspace = true\n[dev-dependencies]\nrand = \"1\"\n[[test]]\nname = \"t\"\n"
       "harness = false\nbroken =\n",
       {"package:cargo:serde", "package:cargo:rand"}},
      {"Cargo.toml", "[dependencies.serde]\nversion = \"1\"\n", {"package:cargo:serde"}},
      // The optional groups written first do not hide the dependencies after them; each group's
      // requirements are dependencies too, inline or as a table of their own.
      {"pyproject.toml",
       "[project]\nname = \"x\"\noptional-dependencies = { dev = [\"pytest\"] }\ndependencies = [\"requests>=2\"]\n",
       {"package:pypi:requests", "package:pypi:pytest"}},
      {"pyproject.toml",
       "[project]\ndependencies = [\"requests\"]\n[project.optional-dependencies]\n"
       "brotli = [\n  \"brotli>=1.0.9; platform_python_implementation == 'CPython'\",\n]\n"
       "test = [\"coverage\", \"requests\"]\n[project.urls]\nHome = \"https://x\"\n",
       {"package:pypi:requests", "package:pypi:brotli", "package:pypi:coverage"}},
      {"pyproject.toml",
       "[project.optional-dependencies]\nall = [\"ruff >= 0.6.2\", \"mypy\"]\n[tool.x]\nbroken =\n",
       {"package:pypi:ruff", "package:pypi:mypy"}},
      {"pyproject.toml",
       "[project]\noptional-dependencies = { dev = [\"pytest\"] }\ndependencies = [\"requests>=2\"]\nbroken =\n",
       {"package:pypi:requests"}},
      // An object that never closes gives nothing, while one nested in it that closes gives its members;
      // braces inside quoted text do not count.
      {"package.json",
       R"({"dependencies": {"a": "1", "x": {"dependencies": {"b": "}", "c": "1"}}, "devDependencies": {"d": 1)",
       {"package:npm:b", "package:npm:c"}},
      // Through the line readers, each extra's array is the one its key begins a line with; a quoted key or
      // a longer key holding the name is no assignment of it, and an array that never closes gives nothing.
      {"pyproject.toml",
       "[project.optional-dependencies]\nlint = [\"ruff\"]\n  test = [\"pytest\", \"cov\"]\n"
       "x.test = [\"no1\"]\n\"doc\" = [\"no2\"]\nmy-doc = [\"sphinx\"]\nlint = [\"no3\"]\nopen = [\"no4\",\n"
       "broken =\n",
       {"package:pypi:ruff", "package:pypi:pytest", "package:pypi:cov", "package:pypi:sphinx"}},
      {"requirements.txt", "-r base.txt\n# comment\nDjango==4.2  # pinned\nnumpy\n" + std::string(300, 'x') + "\n",
       {"package:pypi:Django", "package:pypi:numpy"}},
      {"sub/dir/go.mod",
       "module m\nrequire (\n  corp/lib/b v1.2.3 // indirect\n)\nrequire corp/tools/c v0.1.0\nreplace (\n  a => b\n)\n",
       {"package:gomod:corp/lib/b", "package:gomod:corp/tools/c"}},
      // A module path may be written as a quoted string; the name is the path inside the quotes.
      {"go.mod",
       "module \"gopkg.in/yaml.v3\"\nrequire (\n\t\"gopkg.in/check.v1\" v0.0.0-2016\n)\nrequire \"corp/x\" v1\n",
       {"package:gomod:gopkg.in/check.v1", "package:gomod:corp/x"}},
      {"Gemfile", "gem \"rails\", \"~> 7.1\"\ngem 'pg'\ngemspec\ngem(:x)\n", {"package:rubygems:rails", "package:rubygems:pg"}},
      {"GO.MOD", "require a v1", {}},
  };
  for (const Case& c : cases) {
    PackageNodes r = extract_for_path(c.text, c.path, kModule, kRepo);
    std::vector<std::string> got;
    for (const auto& n : r.nodes) got.push_back(std::string(r.nav.node_qnames.at(n.id)));
    EXPECT_EQ(got, c.qnames) << c.path;
    EXPECT_EQ(r.edges.size(), r.nodes.size());
  }
  EXPECT_TRUE(is_manifest_path("a/b/Gemfile"));
  EXPECT_FALSE(is_manifest_path("setup.py"));
}

// A direct reference may carry a deploy token or a password: it never reaches a name or a qname, while a
// reference without one keeps the name it always had.
TEST(PackagesTest, UrlCredentialsAreMasked) {
  struct Case {
    std::string path;
    std::string text;
    std::vector<std::string> qnames;
  };
  const Case cases[] = {
      {"requirements.txt",
       "requests==2.31\n"
       "git+https://deploy:S3CR3T_PW@github.com/acme/private.git#egg=private\n"
       "https://ghp_T0KEN123@github.com/acme/other/archive/main.zip\n"
       "git+https://github.com/acme/open.git#egg=open\n",
       {"package:pypi:requests", "package:pypi:git+https://***", "package:pypi:https://***",
        "package:pypi:git+https://github.com/acme/open.git"}},
      {"pyproject.toml",
       "[project]\ndependencies = [\"git+https://ci:PYPROJ_PW@git.corp/lib.git\", "
       "\"priv @ git+https://u:AT_PW@h/p.git\"]\n"
       "[tool.poetry.dependencies]\n\"git+https://u:POETRY_PW@x\" = \"*\"\n",
       {"package:pypi:git+https://***", "package:pypi:priv", "package:pypi:git+https://***@x"}},
      // The same through the line readers, for a file the TOML reader refuses.
      {"pyproject.toml", "[project]\ndependencies = [\"https://T0KEN@files.acme.io/pkg.whl\"]\nbroken =\n",
       {"package:pypi:https://***"}},
      {"package.json",
       R"({"dependencies": {"https://u:NPM_PW@x.y/z.tgz": "1", "https://x.y/w.tgz?access_token=NPM_TOK": "1", )"
       R"("ok": "git+https://u:NPM_PW@github.com/a/b.git"}})",
       {"package:npm:https://***@x.y/z.tgz", "package:npm:https://x.y/w.tgz?access_token=***", "package:npm:ok"}},
      {"Cargo.toml", "[dependencies]\n\"https://u:CARGO_PW@x\" = \"1\"\n", {"package:cargo:https://***@x"}},
      {"Gemfile", "gem 'priv', git: 'https://u:GEM_PW@github.com/acme/priv.git'\ngem 'https://u:GEM_PW@x'\n",
       {"package:rubygems:priv", "package:rubygems:https://***@x"}},
  };
  for (const Case& c : cases) {
    PackageNodes r = extract_for_path(c.text, c.path, kModule, kRepo);
    std::vector<std::string> got;
    for (const auto& n : r.nodes) {
      const std::string& q = got.emplace_back(r.nav.node_qnames.at(n.id));
      EXPECT_EQ(r.nav.node_names.at(n.id), q.substr(q.find(':', 8) + 1)) << q;
    }
    EXPECT_EQ(got, c.qnames) << c.path;
  }
}

TEST(PackagesTest, Readers) {
  auto sections = parse_toml_sections("x = 1\n[dependencies] # runtime\na = 1\n[ ]\nb = 2\n[deps\nc = 3\n[dependencies]\n");
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].name, "dependencies");
  EXPECT_EQ(sections[0].body, "a = 1\n");
  EXPECT_EQ(read_toml_array_field("dependencies = [ \"a>=1\",\n  'b' ]\n", "dependencies"),
            (std::vector<std::string>{"a>=1", "b"}));
  EXPECT_EQ(read_toml_array_field("dependencies=[\"a\"]", "dependencies"), std::nullopt);
  EXPECT_EQ(read_toml_array_field("dependencies = []", "dependencies"), std::vector<std::string>{});
  EXPECT_EQ(read_toml_array_field("dependencies = \"a\"", "dependencies"), std::nullopt);
  EXPECT_EQ(read_toml_array_field("optional-dependencies = [\"x\"]\n dependencies = ['y']\n", "dependencies"),
            std::vector<std::string>{"y"});
  TomlArrays arrays("a = [\"1\", [\"2\"]]\nb = [\"3\"\nc = [']']\n");
  EXPECT_EQ(arrays.field("b"), std::nullopt);  // its walk passes c's array, which closes
  EXPECT_EQ(arrays.field("c"), std::vector<std::string>{"]"});
  EXPECT_EQ(arrays.field("a"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(arrays.field("a b"), std::nullopt);
  EXPECT_EQ(extract_top_level_string_keys(R"("a": "1", "b": {"c": 2})"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(extract_top_level_string_keys(R"("a" , "b")").empty());
  EXPECT_EQ(pep508_package_name("requests[security]>=2.0; python_version<\"3.8\""), "requests");
  EXPECT_EQ(pep508_package_name("flask==2.*"), "flask");
  EXPECT_EQ(pep508_package_name("@x"), std::nullopt);
  EXPECT_EQ(pep508_package_name("https://T0KEN@host/x.whl"), "https://***");
}

}  // namespace packages_test
}  // namespace tarv_code_extractors::packages
