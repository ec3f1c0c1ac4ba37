#include "engine/src/pipeline/steps/route.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <tuple>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/node_kind.h"
#include "engine/src/pipeline/steps/cache.h"
#include "engine/src/pipeline/steps/driver.h"
#include "engine/src/pipeline/steps/extract.h"

namespace tarv_engine::route {
namespace route_test {

using tarv_code_domain::FileParse;
using walk::WalkedFile;

TEST(ModuleQnamesTest, PlainQnamesUnlessSharedOrWithoutParser) {
  std::vector<WalkedFile> files = {{"a/x.ts", ""},  {"a/x.js", ""},      {"b/y.go", ""},   {"c/z.h", ""},
                                   {"c/z.c", ""},   {"api.proto", ""},   {"web/App.vue", ""}, {"d/q.py", ""},
                                   {"deploy.yaml", ""}};
  ModuleQnames plan = ModuleQnames::plan(files);
  struct Case {
    const char* path;
    const char* qname;
  } cases[] = {
      {"a/x.ts", "a::x.ts"}, {"a/x.js", "a::x.js"},         {"b/y.go", "b::y"},
      {"c/z.h", "c::z.h"},   {"c/z.c", "c::z.c"},           {"api.proto", "api.proto"},
      {"web/App.vue", "web::App"}, {"d/q.py", "d::q"},      {"deploy.yaml", "deploy.yaml"},
      {"not/walked.go", "not::walked"},
  };
  for (const auto& c : cases) EXPECT_EQ(plan.qname_of(c.path), c.qname) << c.path;
  tarv_core::RepoId repo(3);
  EXPECT_EQ(ModuleQnames::module_id(plan, "b/y.go", repo),
            tarv_core::NodeId::from_parts("code", repo, tarv_code_domain::node_kind::MODULE, "b::y"));
  EXPECT_EQ(synthetic_module_id(repo, "k8s/app.yaml"),
            tarv_core::NodeId::from_parts("code", repo, tarv_code_domain::node_kind::MODULE, "k8s::app.yaml"));
  EXPECT_TRUE(has_parser("python"));
  EXPECT_FALSE(has_parser("proto"));
  EXPECT_FALSE(has_parser("js"));
}

TEST(GoTableTest, ContextKeyFromTheWalkedGoMods) {
  std::vector<WalkedFile> files = {{"svc/go.mod", "module example.com/svc\n"},
                                   {"go.mod", "module example.com/root\n"},
                                   {"x/notgo.mod", "module nope\n"},
                                   {"broken/go.mod", "go 1.21\n"}};
  EXPECT_EQ(parser_contexts(files).key_of("go"), "=example.com/root;svc=example.com/svc");
  EXPECT_EQ(parser_contexts({}).key_of("go"), "");
  EXPECT_EQ(ParserContexts{}.key_of("go"), "");
}

std::atomic<int> g_calls{0};

// A stand-in parser: one MODULE node per file; "THROW" in the text throws,
// "FAIL" fails.
ParseOutcome fake_parse(std::string_view src, std::string_view, std::string_view qname, const ParseContext& ctx) {
  ++g_calls;
  if (src.find("THROW") != std::string_view::npos) throw std::runtime_error("boom");
  if (src.find("FAIL") != std::string_view::npos) return std::string("tree-sitter parse produced no tree");
  FileParse fp;
  tarv_core::Node n;
  n.id = tarv_core::NodeId::from_parts("code", ctx.repo, tarv_code_domain::node_kind::MODULE, qname);
  n.repo = ctx.repo;
  fp.nodes.push_back(n);
  fp.nav.record(n.id, qname, qname, tarv_code_domain::node_kind::MODULE, std::nullopt);
  return fp;
}

const ParserTable kFakes = {{"go", &fake_parse}, {"typescript", &fake_parse}};

std::vector<std::string> routed_paths(const RouteResult& r, const std::vector<WalkedFile>& files) {
  std::vector<std::string> out;
  for (const auto& p : r.parses) out.push_back(files[p.file].path);
  return out;
}

TEST(RouteTest, FailuresStayWithTheirFileAndOrderIsKept) {
  std::vector<WalkedFile> files = {{"a.go", "package a"}, {"b.ts", "THROW"}, {"c.ts", "FAIL"},
                                   {"d.py", "x = 1"},     {"e.go", "package e"}, {"f.md", "x"}};
  ModuleQnames plan = ModuleQnames::plan(files);
  RouteResult r = route_files(files, plan, ParseContext{tarv_core::RepoId(1)}, nullptr, kFakes);
  EXPECT_EQ(routed_paths(r, files), (std::vector<std::string>{"a.go", "e.go"}));
  EXPECT_EQ(r.errors, (std::vector<std::string>{"b.ts: parser failure: boom",
                                                "c.ts: tree-sitter parse produced no tree"}));
  EXPECT_EQ(r.parses[0].lang, "go");
  // What a parser leaves without evidence is stamped with its name.
  const tarv_core::Cell* ev = r.parses[0].parse.nodes[0].cell(tarv_code_domain::cell_type::EVIDENCE);
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(ev->payload.str(), R"({"emitter":"parser:go","basis":"none"})");
  EXPECT_EQ(r.stats.parsed, 2u);
  EXPECT_EQ(r.stats.failed, 2u);
  EXPECT_EQ(r.stats.unrouted, 2u);
}

TEST(RouteTest, CacheServesUnchangedFilesAndRecordsItsDiff) {
  std::vector<WalkedFile> files = {{"a.go", "package a"}, {"b.ts", "FAIL"}, {"e.go", "package e"}};
  ParseContext ctx{tarv_core::RepoId(1)};
  cache::ParseCache cache;
  RouteResult first = route_files(files, ModuleQnames::plan(files), ctx, &cache, kFakes);
  EXPECT_EQ(cache.size(), 2u);  // the failed file is not cached
  EXPECT_EQ(cache.diff()->reparsed, (std::vector<std::string>{"a.go", "e.go"}));

  g_calls = 0;
  RouteResult second = route_files(files, ModuleQnames::plan(files), ctx, &cache, kFakes);
  EXPECT_EQ(g_calls.load(), 1);  // only the failing file is parsed again
  EXPECT_EQ(second.stats.reused, 2u);
  EXPECT_EQ(second.parses.size(), 2u);
  EXPECT_EQ(second.parses[0].parse, first.parses[0].parse);
  EXPECT_EQ(cache.diff()->reused, (std::vector<std::string>{"a.go", "e.go"}));
  EXPECT_TRUE(cache.diff()->reparsed.empty());

  // e.go changes, a.go is gone, a new file shares a.go's old qname plan.
  std::vector<WalkedFile> next = {{"b.ts", "FAIL"}, {"e.go", "package e2"}, {"n.go", "package n"}};
  RouteResult third = route_files(next, ModuleQnames::plan(next), ctx, &cache, kFakes);
  EXPECT_EQ(third.stats.reused, 0u);
  EXPECT_EQ(cache.diff()->reparsed, (std::vector<std::string>{"e.go", "n.go"}));
  EXPECT_EQ(cache.diff()->evicted, (std::vector<std::string>{"a.go"}));
  EXPECT_EQ(cache.size(), 2u);

  // A changed module qname (a clash appears) is a miss even for equal text.
  std::vector<WalkedFile> clash = {{"e.go", "package e2"}, {"e.ts", "export {}"}};
  RouteResult fourth = route_files(clash, ModuleQnames::plan(clash), ctx, &cache, kFakes);
  EXPECT_EQ(fourth.stats.reused, 0u);
  EXPECT_EQ(cache.entries().at("e.go").module_qname, "e.go");
}

// With a cache, each parsed file's string constants are scanned beside its
// record and kept with its entry: a re-run serves them, and the repository
// table merged from them is the one a full scan gives.
TEST(RouteTest, CacheKeepsEachFilesConstants) {
  const std::string e = "package e\nconst Base = \"/e\"\nconst Base = \"/e2\"\nconst Name = \"n\"\n";
  std::vector<WalkedFile> files = {{"a.go", "package a\nconst Base = \"/a\"\n"}, {"b.ts", "FAIL"}, {"e.go", e}};
  ParseContext ctx{tarv_core::RepoId(1)};
  cache::ParseCache cache;
  const auto scanned = build::scan_constants(files).entries();
  ASSERT_EQ(scanned.size(), 4u);  // Base's second and third values conflict
  for (int run = 0; run < 2; ++run) {
    RouteResult r = route_files(files, ModuleQnames::plan(files), ctx, &cache, kFakes);
    EXPECT_EQ(r.stats.reused, run == 0 ? 0u : 2u);
    ASSERT_EQ(r.consts.size(), files.size());
    EXPECT_TRUE(r.consts[0] && r.consts[2]);
    EXPECT_FALSE(r.consts[1]);  // not parsed: scanned with the rest
    EXPECT_EQ(build::scan_constants(files, &r.consts).entries(), scanned) << run;
  }
  EXPECT_TRUE(route_files(files, ModuleQnames::plan(files), ctx, nullptr, kFakes).consts.empty());
}

// "KIND qname" of every node of a record, in record order.
std::vector<std::string> node_rows(const FileParse& fp) {
  std::vector<std::string> out;
  for (const auto& n : fp.nodes) {
    auto k = fp.nav.node_kinds.find(n.id);
    auto q = fp.nav.node_qnames.find(n.id);
    out.push_back(std::string(k == fp.nav.node_kinds.end() ? "?" : tarv_code_domain::node_kind::name(k->second)) +
                  " " + (q == fp.nav.node_qnames.end() ? "?" : std::string(q.text())));
  }
  return out;
}

// A Kubernetes CronJob manifest is a scheduled job and a configuration file at
// once: every reader that applies adds to the file's one record, under one
// module node. A file only one reader finds something in keeps that reader's
// record.
TEST(RouteTest, EveryReaderOfAFileAddsToItsOneRecord) {
  constexpr std::string_view kCronJob =
      "apiVersion: batch/v1\nkind: CronJob\nmetadata:\n  name: sync\nspec:\n  schedule: \"*/10 * * * *\"\n"
      "  jobTemplate:\n    spec:\n      template:\n        spec:\n          containers:\n"
      "          - name: sync\n            image: team/sync:1.2\n"
      "            command: [\"/opt/bin/sync-users\", \"--all\"]\n"
      "            env:\n            - name: SYNC_TARGET\n              value: https://users.internal\n";
  constexpr std::string_view kWorkflow =
      "name: nightly\non:\n  schedule:\n    - cron: '0 3 * * *'\njobs:\n  build:\n    runs-on: ubuntu-latest\n";
  constexpr std::string_view kCompose = "services:\n  api:\n    environment:\n      - API_URL=http://api\n";
  std::vector<WalkedFile> files = {{"deploy/sync.yaml", std::string(kCronJob)},
                                   {".github/workflows/nightly.yml", std::string(kWorkflow)},
                                   {"docker-compose.yml", std::string(kCompose)},
                                   {"values.yaml", "replicas: 2\n"}};
  RouteResult r = route_files(files, ModuleQnames::plan(files), ParseContext{tarv_core::RepoId(1)}, nullptr, kFakes);
  EXPECT_TRUE(r.errors.empty());
  ASSERT_EQ(routed_paths(r, files),
            (std::vector<std::string>{"deploy/sync.yaml", ".github/workflows/nightly.yml", "docker-compose.yml"}));
  for (const auto& p : r.parses) EXPECT_EQ(p.lang, "yaml") << files[p.file].path;

  const FileParse& both = r.parses[0].parse;
  EXPECT_EQ(node_rows(both), (std::vector<std::string>{"MODULE deploy::sync.yaml", "CRON_JOB cron:*/10 * * * *:sync-users",
                                                      "CONFIG_KEY config:env:SYNC_TARGET",
                                                      "INFRA_RESOURCE infra:cronjob:sync",
                                                      "INFRA_RESOURCE infra:image:sync"}));
  std::set<uint64_t> ids;
  for (const auto& n : both.nodes) EXPECT_TRUE(ids.insert(n.id.value).second) << "twice: " << n.id.value;
  std::set<std::tuple<uint64_t, uint64_t, uint32_t>> edges;
  for (const auto& e : both.edges)
    EXPECT_TRUE(edges.insert({e.from.value, e.to.value, e.category.value}).second) << "edge twice";

  EXPECT_EQ(node_rows(r.parses[1].parse),
            (std::vector<std::string>{"MODULE .github::workflows::nightly.yml", "CRON_JOB cron:0 3 * * *:nightly"}));
  EXPECT_EQ(node_rows(r.parses[2].parse), (std::vector<std::string>{"MODULE docker-compose.yml",
                                                                    "CONFIG_KEY config:env:API_URL",
                                                                    "INFRA_RESOURCE infra:service:api"}));
}

// Dockerfiles and dotenv files are read from their text alone and print
// nothing: an unchanged one is served from the cache, as the build read it.
// Manifests print their own lines, and a Prisma schema reads the provider
// of the repository's other schemas: they are read on every build.
TEST(RouteTest, CacheServesUnchangedDockerfilesAndDotenvFiles) {
  std::vector<WalkedFile> files = {
      {"Dockerfile", "FROM golang:1.19 AS build\nENV API_URL=http://api\nEXPOSE 8080\n"},
      {"svc/.env", "API_URL=http://api\nAPI_TOKEN=abc\n"},
      {"web/package.json", "{\"name\": \"web\", \"dependencies\": {\"left-pad\": \"1.0.0\"}}"},
      {"dockerfile.prisma", "datasource db {\n  provider = \"postgresql\"\n}\nmodel User {\n  id Int @id\n}\n"}};
  const ParseContext ctx{tarv_core::RepoId(1)};
  cache::ParseCache cache;
  RouteResult first = route_files(files, ModuleQnames::plan(files), ctx, &cache, kFakes);
  ASSERT_EQ(routed_paths(first, files), (std::vector<std::string>{"Dockerfile", "svc/.env", "web/package.json",
                                                                   "dockerfile.prisma"}));
  EXPECT_EQ(cache.diff()->reparsed, (std::vector<std::string>{"Dockerfile", "svc/.env"}));

  RouteResult second = route_files(files, ModuleQnames::plan(files), ctx, &cache, kFakes);
  EXPECT_EQ(second.stats.reused, 2u);
  EXPECT_EQ(second.stats.parsed, 2u);
  EXPECT_EQ(cache.diff()->reused, (std::vector<std::string>{"Dockerfile", "svc/.env"}));
  ASSERT_EQ(second.parses.size(), first.parses.size());
  for (size_t i = 0; i < first.parses.size(); ++i) {
    EXPECT_EQ(second.parses[i].lang, first.parses[i].lang) << files[i].path;
    EXPECT_EQ(second.parses[i].parse, first.parses[i].parse) << files[i].path;
  }
}

}  // namespace route_test
}  // namespace tarv_engine::route
