// The code map's scripting dialects, the CLI text-scanning helpers,
// invocations with their argv cell, and manifest binaries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code-domain/src/cells/argv.h"
#include "parsers/code/extractors/src/cli/cli.h"
#include "parsers/code/extractors/src/kit/code_map.h"
#include "parsers/code/extractors/src/kit/manifest_text.h"
#include "parsers/code/extractors/src/kit/text_scan.h"

namespace tarv_code_extractors::cli {
namespace cli_scan_test {

const NodeId kModule{7};
const RepoId kRepo{3};

std::vector<std::string> covered(std::string_view text, const CodeMap& m) {
  std::vector<std::string> out;
  for (auto [s, e] : m.ranges()) out.emplace_back(text.substr(s, e - s));
  return out;
}

TEST(CodeMapScriptTest, RubyAndPhp) {
  struct Case {
    uint8_t dialect;
    std::string text;
    std::vector<std::string> ranges;
  };
  const Case cases[] = {
      {1, "x = <<~EOS\n  body \"q\n  EOS\ny = 1", {"  body \"q\n  EOS"}},
      {1, "x = <<-'SQL'\nselect\nSQL_X\nSQL\n", {"select\nSQL_X\nSQL"}},
      {1, "a << b\n'c'", {"'c'"}},
      {1, "=begin\nclass A < Thor\n=end\nx", {"=begin\nclass A < Thor\n=end"}},
      {1, "x =begin", {}},
      {2, "#[AsCommand('a')]\n# c\n// d\n/* e */", {"'a'", "# c", "// d", "/* e */"}},
      {2, "$x = <<<EOT\nbody\nEOT;\n$y", {"body\nEOT;"}},
      {2, "$x = <<< \"EOT\"\nb\n  EOT\n", {"b\n  EOT"}},
      {0, "x = <<~EOS\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(covered(c.text, CodeMap::script(c.text, c.dialect)), c.ranges) << c.text;
}

TEST(TextScanTest, Helpers) {
  EXPECT_EQ(extract_quoted("\"a\\\"b\""), "a\\");
  EXPECT_EQ(extract_quoted("''"), std::nullopt);
  EXPECT_EQ(extract_quoted("'" + std::string(64, 'a') + "'"), std::string(64, 'a'));
  EXPECT_EQ(extract_quoted("'" + std::string(65, 'a') + "'"), std::nullopt);

  const std::string b = "(a, \")\", ')', r#\"x\"y\"#, // )\n [b], &'a c) tail";
  auto inner = balanced(b, 0, 2048);
  ASSERT_TRUE(inner);
  EXPECT_EQ(b.substr(inner->second), ") tail");
  EXPECT_FALSE(balanced(b, 0, 10));
  const std::string code = "/* ( */ (x)";
  const CodeMap m = CodeMap::new_(code);
  EXPECT_FALSE(balanced_code(code, m.ranges(), 3, 100));
  EXPECT_TRUE(balanced_code(code, m.ranges(), 8, 100));

  EXPECT_EQ(word_positions("use a;\nreuse; x.use; use_x; \"use\"; // use\nuse", "use"), (std::vector<size_t>{0, 42}));
  const std::string cw = "$command subcommand .command command";
  EXPECT_EQ(code_words(cw, {}, 0, cw.size(), "command"), (std::vector<size_t>{21, 29}));

  const std::string args = "'x', name = 'y'";
  EXPECT_EQ(first_positional_str(args, 0, args.size()), "x");
  EXPECT_EQ(first_positional_str("name='x'", 0, 8), std::nullopt);
  EXPECT_EQ(first_positional_str("'a' 'b'", 0, 7), std::nullopt);
  EXPECT_EQ(kwarg_str(args, {}, 0, args.size(), "name", '='), "y");
  EXPECT_EQ(kwarg_str("name == 'y'", {}, 0, 11, "name", '='), std::nullopt);
  EXPECT_EQ(kwarg_str("name = f'y'", {}, 0, 11, "name", '='), std::nullopt);

  EXPECT_EQ(assigned_variable("self.app = ", 11), "app");
  EXPECT_EQ(assigned_variable("x: Parser = ", 12), "Parser");
  for (const char* head : {"x += ", "x == ", "x <= ", "1x = "}) EXPECT_EQ(assigned_variable(head, 5), std::nullopt) << head;

  const std::string_view three[] = {"pkg", "mod", "handler"};
  auto q = callable_qualifier(three);
  ASSERT_TRUE(q);
  EXPECT_EQ(*q, (tarv_code_domain::CallQualifier{tarv_code_domain::CallQualifier::Attribute{"mod", "handler"}}));
}

TEST(ManifestTextTest, Readers) {
  EXPECT_EQ(trim_quotes("'\"a\"'"), "a");
  EXPECT_EQ(trim_quotes("\"'\""), "");
  struct KV {
    std::string line;
    std::optional<std::pair<std::string, std::string>> kv;
  };
  const KV kvs[] = {
      {"name = \"x\"", std::pair<std::string, std::string>{"name", "\"x\""}},
      {"\"my key\" = 1", std::pair<std::string, std::string>{"my key", "1"}},
      {"a.b = 1", std::pair<std::string, std::string>{"a.b", "1"}},
      {"= 1", std::nullopt},
      {"a =", std::nullopt},
      {"a == 1", std::nullopt},
      {"\"\" = 1", std::nullopt},
      {"\"" + std::string(4097, 'k') + "\" = 1", std::nullopt},
  };
  for (const KV& c : kvs) {
    auto got = toml_key_value(c.line);
    ASSERT_EQ(got.has_value(), c.kv.has_value()) << c.line;
    if (got) {
      EXPECT_EQ((std::pair<std::string, std::string>(got->first, got->second)), *c.kv);
    }
  }
  EXPECT_EQ(toml_table_header("[[bin]]"), std::nullopt);
  EXPECT_EQ(toml_table_header("[project.scripts"), std::nullopt);
  EXPECT_EQ(toml_table_header("[tool.'poetry'.scripts]"), "tool.poetry.scripts");
  EXPECT_EQ(split_lines("a\r\nb\n"), (std::vector<std::string_view>{"a", "b"}));
}

TEST(InvocationsTest, SitesAndArgvCell) {
  struct Case {
    std::string text;
    std::vector<std::string> payloads;  // argv cell JSON per bin, in bin order
  };
  const Case cases[] = {
      {"subprocess.run(['git', 'status'])\nsubprocess.run(['git', 'log', '-1'])\nsubprocess.run(['git', 'status'])",
       {R"({"bin":"git","argv":[["status"],["log","-1"]]})"}},
      {"os.system('ls -la /tmp')", {R"({"bin":"ls","argv":[["-la","/tmp"]]})"}},
      {"exec.Command(\"/usr/bin/git\", \"log\")", {R"({"bin":"git","argv":[["log"]]})"}},
      {"Process.Start(\"tool.exe\"); Process.Start(\"TOOL.EXE\");",
       {R"({"bin":"TOOL.EXE","argv":[]})", R"({"bin":"tool","argv":[]})"}},
      {"child_process.spawn('npm', ['run', 'build'])", {R"({"bin":"npm","argv":[["run","build"]]})"}},
      {"exec.Command(\"kubectl\", []string{\"get\", \"pods\"}...)", {R"({"bin":"kubectl","argv":[["get","pods"]]})"}},
      {"std::process::Command::new(\"cargo\")", {R"({"bin":"cargo","argv":[]})"}},
      {"subprocess.run([cmd, 'x']); os.system('$TOOL run'); system('{a}')", {}},
      {"os.system('a 1 2 3 4 5 6 7 8 9')", {R"({"bin":"a","argv":[["1","2","3","4","5","6","7"]]})"}},
      {"# subprocess.run(['mytool', 'sync'])", {R"({"bin":"mytool","argv":[["sync"]]})"}},
      // A needle that is the end of a longer name is another function.
      {"app.log.setup_logging_subsystem(\n    'ERROR', logfile)\nfilesystem('x')\nrunExecSync('y')\n"
       "SubCommand::new(\"z\")\nnew MyProcessBuilder(\"w\")\nKernel.system('make', 'all')",
       {R"({"bin":"make","argv":[["all"]]})"}},
      // A leading hash sets the child's environment; the program follows it.
      {"system({ \"NODE_ENV\" => env }, \"yarn\", \"install\")\nsystem({'A' => '1', 'B' => x}, 'make')\n"
       "system({ \"RAILS_ENV\" => env }, \"#{ruby} bin/x\")",
       {R"({"bin":"make","argv":[]})", R"({"bin":"yarn","argv":[["install"]]})"}},
      // Assignments before a shell command line set the child's environment; the program follows them.
      {"os.system(\"PGPASSWORD=s3cr3t psql -h db\")\nsubprocess.run('A=1 B=\"x y\" make all', shell=True)\n"
       "os.system('X=1 Y=2')",
       {R"({"bin":"make","argv":[["all"]]})", R"({"bin":"psql","argv":[["-h","db"]]})"}},
      // The value of a secret-named assignment or option inside an argument is withheld.
      {"subprocess.run(['sh', '-c', 'PGPASSWORD=pw1 psql -h db'])\n"
       "subprocess.run(['mysql', '--password=\"p w2\"', 'app', 'MODE=fast', '--db-token=t3'])",
       {R"({"bin":"mysql","argv":[["--password=<redacted>","app","MODE=fast","--db-token=<redacted>"]]})",
        R"({"bin":"sh","argv":[["-c","PGPASSWORD=<redacted> psql -h db"]]})"}},
      // Credentials in a URL argument are masked.
      {"subprocess.run(['git', 'clone', 'https://ghp_T0K@github.com/o/r.git'])\n"
       "subprocess.run(['curl', 'https://bob:pw@api.x/y'])",
       {R"({"bin":"curl","argv":[["https://***@api.x/y"]]})",
        R"({"bin":"git","argv":[["clone","https://***@github.com/o/r.git"]]})"}},
  };
  for (const Case& c : cases) {
    CliNodes r = extract_cli_invocation_nodes(c.text, kModule, kRepo);
    std::vector<std::string> got;
    for (const auto& n : r.nodes) {
      ASSERT_EQ(n.cells.size(), 1u);
      got.push_back(n.cells[0].payload.str());
    }
    EXPECT_EQ(got, c.payloads) << c.text;
  }
  const tarv_core::Cell cell = argv_cell("git", {{"status"}, {"log", "-1"}});
  auto read = tarv_code_domain::cells::read<tarv_code_domain::cells::Argv>(cell);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->lists, (std::vector<std::vector<std::string>>{{"status"}, {"log", "-1"}}));
}

TEST(ManifestBinariesTest, Forms) {
  struct Case {
    std::string path;
    std::string text;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"pyproject.toml",
       "[project.scripts]\nmytool = \"pkg.cli:main\"\n\"other-tool\" = \"pkg.other:main\"\n[project.urls]\nx = \"y\"\n",
       {"mytool", "other-tool"}},
      {"a/pyproject.toml",
       "[tool.poetry.scripts]\ndeploy = {\n  reference = \"s.sh\",\n  type = \"file\" }\n-x = \"a\"\n"
       "[project.scripts]\ndeploy = \"a:b\"\n",
       {"deploy"}},
      {"Cargo.toml", "[package]\nname = \"svc\"\n[[bin]]\nname = \"svc-admin\"\npath = \"x\"\n[[bin]]\nname = 'svc-worker'\n",
       {"svc-admin", "svc-worker"}},
      {"package.json", R"({"name": "@acme/tool", "bin": "./cli.js"})", {"tool"}},
      {"package.json", R"({"bin": {"zeta": "a.js", "alpha": "b.js"}})", {"alpha", "zeta"}},
      {"package.json", R"({"bin": {"zeta": "a.js",}})", {}},
      {"package.json", "\xEF\xBB\xBF" R"({"bin": {"zeta": "a.js"}})", {"zeta"}},
      {"setup.py", "", {}},
  };
  for (const Case& c : cases) {
    CliNodes r = extract_manifest_binaries(c.text, c.path, kModule, kRepo);
    std::vector<std::string> got;
    for (const auto& n : r.nodes) got.push_back(std::string(r.nav.node_names.at(n.id)));
    EXPECT_EQ(got, c.names) << c.path << ": " << c.text;
  }
  CliNodes r = extract_manifest_binaries(R"({"bin": {"a": "x", "b": "y"}})", "tools/cli/package.json", kModule, kRepo);
  EXPECT_EQ(manifest_marker("tools/cli/package.json", r),
            "[cli-decl] manifest bins=2 (pyproject=0 setup=0 npm=2 cargo=0) path=tools/cli/package.json");
  EXPECT_EQ(manifest_marker("package.json", CliNodes{}), std::nullopt);
}

}  // namespace cli_scan_test
}  // namespace tarv_code_extractors::cli
