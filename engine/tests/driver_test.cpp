#include "engine/src/pipeline/steps/driver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "engine/src/pipeline/steps/lang_build.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine::build {
namespace driver_test {

using tarv_testing::TempTree;

void make_repo(const TempTree& t) {
  t.write("go.mod", "module example.com/shop\n");
  t.write("main.go", "package main\n");
  t.write("web/package.json", "{\"name\": \"web\"}");
  t.write("web/node_modules/x/index.js", "1");
}

TEST(BuildTest, PlainBuildWritesNothing) {
  TempTree t;
  make_repo(t);
  testing::internal::CaptureStderr();
  BuildOutcome r = generate_one_opts(t.str(), false, {});
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error().message;
  const GenerateResult& g = r.value();
  EXPECT_FALSE(std::filesystem::exists(t.path(".tarv")));
  ASSERT_EQ(g.repos.size(), 1u);
  const RepoBuild& rb = g.repos[0];
  EXPECT_EQ(g.labels.at(rb.repo), t.root().filename().string());
  EXPECT_EQ(g.roots.at(rb.repo), t.str());
  EXPECT_EQ(rb.walk.roots.size(), 2u);
  EXPECT_EQ(rb.projects.nodes.size(), 2u);
  EXPECT_EQ(rb.regions.nodes.size(), 1u);
  EXPECT_NE(err.find("[timing] repo="), std::string::npos) << err;
}

TEST(BuildTest, AFileThatOutrunsItsParseBudgetFailsAloneAndTheBuildGoesOn) {
  TempTree t;
  make_repo(t);
  std::string deep = "const x = ";
  deep.append(100000, '[');
  deep.append(100000, ']');
  t.write("web/deep.ts", deep + ";\n");
  ::setenv("TARV_PARSE_BUDGET_MS", "1", 1);
  testing::internal::CaptureStderr();
  BuildOutcome r = generate_one_opts(t.str(), false, {});
  std::string err = testing::internal::GetCapturedStderr();
  ::unsetenv("TARV_PARSE_BUDGET_MS");
  ASSERT_TRUE(r.ok()) << r.error().message;
  const GenerateResult& g = r.value();
  EXPECT_EQ(g.parse_errors, (std::vector<std::string>{"web/deep.ts: parse cancelled after 1 ms"}));
  EXPECT_EQ(g.repos[0].route.parsed, 1u);  // main.go
  EXPECT_NE(err.find("[parse] 1 file(s) failed to parse"), std::string::npos) << err;
}

// A declaration the parser could not read is a parse error of its file while
// the rest of the file stays in the graph: on a cold build, on an incremental
// one that reuses the other files from the parse cache, and when the build
// snapshot serves the whole graph.
TEST(BuildTest, ADeclarationTheParserDropsIsAParseErrorOfItsFile) {
  TempTree t;
  make_repo(t);
  t.write("app/A.kt", "package app\n\nclass Kept {\n  fun k() {}\n}\n\nclass A { companion object { } val x = ) }\n");
  const std::vector<std::string> want{"app/A.kt: line 7: class A not read: the grammar could not read its declaration"};
  auto build = [&](bool incremental, const char* step) {
    testing::internal::CaptureStderr();
    BuildOutcome r = generate_one_opts(t.str(), incremental, {});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.ok()) << step;
    GenerateResult g = std::move(r).value();
    EXPECT_EQ(g.parse_errors, want) << step;
    EXPECT_NE(err.find("[parse] 1 file(s) failed to parse"), std::string::npos) << step << err;
    bool kept = false;
    for (const auto& rg : g.graph.repos)
      for (const auto& [id, qname] : rg.nav.node_qnames) kept = kept || qname == "app::Kept::k";
    EXPECT_TRUE(kept) << step;
    return g;
  };
  EXPECT_EQ(build(false, "cold").repos[0].route.failed, 0u);
  build(true, "first incremental");
  t.write("lib.go", "package main\n\nfunc lib() {}\n");
  const GenerateResult warm = build(true, "from the cache");
  ASSERT_FALSE(warm.repos.empty());
  EXPECT_EQ(warm.repos[0].route.reused, 1u);  // main.go; the file with the loss is parsed again
  build(true, "from the snapshot");
}

TEST(BuildTest, IncrementalBuildSavesItsCacheAndSurvivesAFailedSave) {
  TempTree t;
  make_repo(t);
  testing::internal::CaptureStderr();
  BuildOutcome r = generate_one_opts(t.str(), true, {});
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(std::filesystem::exists(t.path(".tarv/graph/parse_cache.bin")));

  TempTree blocked;
  make_repo(blocked);
  blocked.write(".tarv", "not a directory");
  testing::internal::CaptureStderr();
  r = generate_one_opts(blocked.str(), true, {});
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok());
  EXPECT_NE(err.find("[incremental] " + blocked.str() + ": warning: failed to save parse cache: "), std::string::npos)
      << err;
}

// A build that writes nothing back reads the repository's parse cache as
// the last build left it, and leaves everything under `.tarv/` as it was.
TEST(BuildTest, ABuildThatWritesNothingBackUsesTheCacheAndLeavesIt) {
  TempTree t;
  make_repo(t);
  t.write("util.go", "package main\n\nfunc helper() {}\n");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(generate_one_opts(t.str(), true, {}).ok());
  testing::internal::GetCapturedStderr();
  auto listing = [&] {
    std::map<std::string, std::pair<uintmax_t, std::filesystem::file_time_type>> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(t.path(".tarv")))
      if (e.is_regular_file()) out[e.path().string()] = {e.file_size(), e.last_write_time()};
    return out;
  };
  const auto before = listing();
  ASSERT_TRUE(before.count(t.path(".tarv/graph/parse_cache.bin").string()));

  t.write("main.go", "package main\n\nfunc main() { helper() }\n");
  BuildOptions opts;
  opts.write_back = false;
  for (size_t repos : {1u, 2u}) {
    TempTree other;
    other.write("lib.go", "package lib\n");
    std::vector<std::pair<std::string, std::string>> inputs{{t.str(), t.str()}};
    if (repos == 2) inputs.emplace_back(other.str(), other.str());
    testing::internal::CaptureStderr();
    BuildOutcome r = generate_many_inner(inputs, true, opts);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(err.find("served from the build snapshot"), std::string::npos) << err;
    EXPECT_NE(err.find("reused=1 reparsed=1 evicted=0"), std::string::npos) << err;
    EXPECT_EQ(listing(), before) << repos;
    EXPECT_FALSE(std::filesystem::exists(other.path(".tarv"))) << repos;
  }
}

TEST(BuildTest, IncrementalReRunsGiveTheColdGraphAndKeepEveryEdit) {
  TempTree t;
  make_repo(t);
  t.write("lib/lib.go", "package lib\n\nfunc A() int { return 1 }\n");
  const auto file = t.path(".tarv/graph/parse_cache.bin");
  struct Run {
    GenerateResult g;
    ino_t inode = 0;
  };
  auto build = [&](bool incremental) {
    testing::internal::CaptureStderr();
    BuildOutcome r = generate_one_opts(t.str(), incremental, {});
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.ok());
    struct stat st {};
    Run run{std::move(r).value()};
    if (::stat(file.c_str(), &st) == 0) run.inode = st.st_ino;
    return run;
  };
  const Run cold = build(false);
  const Run first = build(true);
  const Run unchanged = build(true);
  EXPECT_EQ(unchanged.g.graph, cold.g.graph);
  EXPECT_EQ(unchanged.g.repos[0].route.parsed, 0u);
  EXPECT_EQ(unchanged.inode, first.inode);  // nothing changed: not written again

  t.write("lib/lib.go", "package lib\n\nfunc A() int { return 2 }\n\nfunc B() {}\n");
  const Run edited = build(true);
  EXPECT_EQ(edited.g.repos[0].route.parsed, 1u);
  EXPECT_NE(edited.inode, unchanged.inode);
  const Run after = build(true);  // the edit was saved with the cache
  EXPECT_EQ(after.g.repos[0].route.parsed, 0u);
  EXPECT_EQ(after.g.graph, build(false).g.graph);
}

TEST(BuildTest, Failures) {
  TempTree t;
  t.write("file", "x");
  std::string missing = t.path("missing").string();
  BuildOutcome one = generate_one_opts(missing, false, {});
  ASSERT_FALSE(one.ok());
  EXPECT_EQ(one.error().message, "not a directory: " + missing);
  EXPECT_EQ(one.error().kind, tarv_core::Error::Kind::invalid_argument);

  BuildOutcome many = generate_many_opts({missing, t.path("file").string()}, false, {});
  ASSERT_FALSE(many.ok());
  EXPECT_EQ(many.error().message, "no graphs produced from 2 paths; first error: not a directory: " + missing);

  // One usable repository is enough.
  TempTree ok;
  make_repo(ok);
  testing::internal::CaptureStderr();
  BuildOutcome mixed = generate_many_opts({missing, ok.str()}, false, {});
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(mixed.ok());
  EXPECT_EQ(mixed.value().repos.size(), 1u);
}

// An exception inside one language group's build, on a worker, comes back
// as the build's internal error: not thrown at the caller, and with nothing
// saved, whichever way the build was asked for.
TEST(BuildTest, AWorkerFailureIsTheBuildsErrorValue) {
  TempTree t;
  make_repo(t);
  lang_build::plant_group_failure("go");
  testing::internal::CaptureStderr();
  BuildOutcome one = generate_one_opts(t.str(), true, {});
  BuildOutcome inner = generate_one_inner(t.str(), t.str(), nullptr, {});
  BuildOutcome many = generate_many_opts({t.str()}, true, {});
  testing::internal::GetCapturedStderr();
  lang_build::plant_group_failure("");
  for (const BuildOutcome* r : {&one, &inner, &many}) {
    ASSERT_FALSE(r->ok());
    EXPECT_EQ(r->error().kind, tarv_core::Error::Kind::internal);
    EXPECT_EQ(r->error().message, "planted failure in the go group");
  }
  EXPECT_FALSE(std::filesystem::exists(t.path(std::string(cache::kCacheRel))));
  // The same tree builds once the fault is gone.
  testing::internal::CaptureStderr();
  BuildOutcome again = generate_one_opts(t.str(), true, {});
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_TRUE(std::filesystem::exists(t.path(std::string(cache::kCacheRel))));
}

TEST(BuildTest, SeveralRepositoriesGetDistinctLabels) {
  TempTree t;
  for (auto d : {"a/api", "b/api"}) {
    t.write(std::string(d) + "/.git/config", "[remote \"origin\"]\n\turl = https://h/" + std::string(d) + "\n");
    t.write(std::string(d) + "/main.go", "package main\n");
  }
  testing::internal::CaptureStderr();
  BuildOutcome r = generate_many_opts({t.path("a/api").string(), t.path("b/api").string()}, false, {});
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok());
  const auto& g = r.value();
  ASSERT_EQ(g.repos.size(), 2u);
  EXPECT_EQ(g.repos[0].repo, tarv_core::RepoId::from_canonical("h/a/api"));
  EXPECT_EQ(g.labels.at(g.repos[0].repo), "a/api");
  EXPECT_EQ(g.labels.at(g.repos[1].repo), "b/api");
}

// A second checkout of one remote is a repository of its own: its nodes do
// not take the ids of the first one's.
TEST(BuildTest, TwoCheckoutsOfOneRemoteKeepTheirNodesApart) {
  TempTree t;
  for (auto d : {"a/api", "c/api"}) {
    t.write(std::string(d) + "/.git/config", "[remote \"origin\"]\n\turl = https://h/a/api\n");
    t.write(std::string(d) + "/main.go", "package main\n\nfunc Run() {}\n");
  }
  testing::internal::CaptureStderr();
  BuildOutcome r = generate_many_opts({t.path("a/api").string(), t.path("c/api").string()}, false, {});
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok());
  const auto& g = r.value();
  ASSERT_EQ(g.repos.size(), 2u);
  ASSERT_NE(g.repos[0].repo, g.repos[1].repo);
  EXPECT_EQ(g.labels.at(g.repos[0].repo), "a/api");
  EXPECT_EQ(g.labels.at(g.repos[1].repo), "c/api");
  const std::vector<tarv_core::NodeId> runs = g.graph.qnames_exact("main::Run");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_NE(runs[0], runs[1]);
}

}  // namespace driver_test
}  // namespace tarv_engine::build

namespace tarv_engine::build {
namespace driver_test {

TEST(BuildTest, TheOverlayOfTheTreeSteersTheWalk) {
  tarv_testing::TempTree t;
  t.write("main.go", "package main\n");
  t.write("gen/x.go", "package gen\n");
  t.mkdir("tools");
  t.write(".tarv/overlay.toml", "version = 1\n[walk]\nskip = [\"gen/\"]\n[[project]]\npath = \"tools\"\n");
  testing::internal::CaptureStderr();
  BuildOutcome r = generate_one_opts(t.str(), false, {});
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << err;
  const RepoBuild& rb = r.value().repos[0];
  ASSERT_EQ(rb.walk.files.size(), 1u);
  EXPECT_EQ(rb.walk.files[0].path, "main.go");
  ASSERT_EQ(rb.walk.roots.size(), 1u);
  EXPECT_EQ(rb.walk.roots[0].dir, "tools");
  EXPECT_EQ(rb.walk.roots[0].label, "tools");

  // Text given in place of the file wins, even without a file on disk.
  BuildOptions opts;
  opts.overlay_text = "version = 1\n[walk]\nskip = [\"main.go\"]\n";
  testing::internal::CaptureStderr();
  r = generate_one_opts(t.str(), false, opts);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok());
  const RepoBuild& rb2 = r.value().repos[0];
  ASSERT_EQ(rb2.walk.files.size(), 1u);
  EXPECT_EQ(rb2.walk.files[0].path, "gen/x.go");
  EXPECT_TRUE(rb2.walk.roots.empty());
}

}  // namespace driver_test
}  // namespace tarv_engine::build

namespace tarv_engine::build {
namespace driver_test {

// "<from qname> -> <to qname>" of every edge of `category` in the graph.
std::vector<std::string> edges_of(const GenerateResult& g, tarv_core::EdgeCategoryId category) {
  std::map<tarv_core::NodeId, std::string> qn;
  for (const auto& rg : g.graph.repos)
    for (const auto& [id, q] : rg.nav.node_qnames) qn.emplace(id, q);
  std::vector<std::string> out;
  for (const auto& e : g.graph.all_edges())
    if (e.category == category) out.push_back(qn[e.from] + " -> " + qn[e.to]);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(BuildTest, AGoServerAndATypeScriptClientBecomeOneGraph) {
  TempTree t;
  t.write("server/go.mod", "module example.com/server\n");
  t.write("server/main.go",
          "package main\n\nimport \"net/http\"\n\nfunc users(w http.ResponseWriter, r *http.Request) { list() }\n\n"
          "func list() {}\n\nfunc main() {\n\thttp.HandleFunc(\"/api/users\", users)\n}\n");
  t.write("web/package.json", "{\"name\": \"web\"}");
  t.write("web/src/api.ts", "export async function getUsers() {\n  return fetch('/api/users');\n}\n");
  t.write("web/src/app.ts", "import { getUsers } from './api';\n\nexport function main() {\n  getUsers();\n}\n");
  testing::internal::CaptureStderr();
  BuildOutcome r = generate_one_opts(t.str(), false, {});
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error().message;
  const GenerateResult& g = r.value();
  EXPECT_TRUE(g.parse_errors.empty());
  // One graph per language group, then the project and region nodes.
  ASSERT_EQ(g.graph.repos.size(), 3u);
  EXPECT_GT(g.node_count, 0u);
  EXPECT_EQ(g.edge_count, g.graph.all_edges().size());
  auto calls = edges_of(g, tarv_code_domain::edge_category::CALLS);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "server::main::users -> server::main::list"), calls.end())
      << ::testing::PrintToString(calls);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "web::src::app::main -> web::src::api::getUsers"), calls.end())
      << ::testing::PrintToString(calls);
  // The client endpoint is owned by its project (the repository is a monorepo of two).
  EXPECT_TRUE(g.graph.node_id_by_qname("endpoint:GET:/api/users @web").has_value());
  EXPECT_NE(err.find("[http-owner] qualified routes=1 endpoints=1 pages=0 over 2 owners"), std::string::npos) << err;
  // The pass table's HTTP resolver links the client to the server's route.
  EXPECT_EQ(edges_of(g, tarv_code_domain::edge_category::HTTP_CALLS),
            std::vector<std::string>{"endpoint:GET:/api/users @web -> ANY /api/users @server"})
      << err;
  EXPECT_NE(err.find("[passes] domain="), std::string::npos) << err;
  EXPECT_NE(err.find("language graphs on"), std::string::npos) << err;
  // Every edge of the built graph says where it comes from.
  for (const auto& e : g.graph.all_edges())
    EXPECT_TRUE(tarv_code_domain::evidence::Evidence::of(e)) << e.category.value;
}

TEST(BuildTest, AJavaCallAfterAnUnknownBasePairsWithTheRouteOfAnotherService) {
  TempTree t;
  t.write("gateway/pom.xml", "<project><artifactId>gateway</artifactId></project>\n");
  t.write("gateway/src/main/java/gw/VisitsClient.java",
          "package gw;\n\npublic class VisitsClient {\n  private String hostname = \"http://visits-service/\";\n"
          "  private WebClient.Builder web;\n\n  public Mono<Visits> visits(String ids) {\n"
          "    return web.build().get().uri(hostname + \"pets/visits?petId={petId}\", ids).retrieve()"
          ".bodyToMono(Visits.class);\n  }\n}\n");
  t.write("visits/pom.xml", "<project><artifactId>visits</artifactId></project>\n");
  t.write("visits/src/main/java/v/VisitResource.java",
          "package v;\n\n@RestController\npublic class VisitResource {\n"
          "  @GetMapping(\"pets/visits\")\n  public Visits read(@RequestParam List<Integer> petId) { return null; }\n"
          "  @GetMapping(\"visits\")\n  public Visits all() { return null; }\n}\n");
  testing::internal::CaptureStderr();
  BuildOutcome r = generate_one_opts(t.str(), false, {});
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(edges_of(r.value(), tarv_code_domain::edge_category::HTTP_CALLS),
            std::vector<std::string>{"endpoint:GET:${\u2026}/pets/visits @gateway -> GET /pets/visits @visits"})
      << err;
}

}  // namespace driver_test
}  // namespace tarv_engine::build
