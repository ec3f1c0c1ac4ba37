// The text-scanning extractors over real JavaScript and TypeScript: the
// constant-table scan, the server-route extractor and the service-class
// extractor, each read against two baselines on the same files: reading
// them from disk, and bare tree-sitter parsing (the extractors should cost
// no more than the parse they run beside).
#include <benchmark/benchmark.h>

#include <array>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "code-domain/src/code_nav.h"
#include "parsers/code/extractors/src/constants/constants.h"
#include "parsers/code/extractors/src/contracts/contracts.h"
#include "parsers/code/extractors/src/graphql/graphql.h"
#include "parsers/code/extractors/src/grpc/grpc.h"
#include "parsers/code/extractors/src/services/services.h"
#include "parsers/code/extractors/src/trpc/trpc.h"
#include "parsers/code/extractors/src/ts_routes/ts_routes.h"
#include "parsers/ts/src/syntax.h"

namespace {

using tarv_bench::Corpus;
namespace ex = tarv_code_extractors;

enum Which { kTypeScript, kJavaScript, kCount };

const Corpus& corpus(Which w) {
  static std::array<std::unique_ptr<Corpus>, kCount> cache;
  if (!cache[w])
    cache[w] = std::make_unique<Corpus>(
        tarv_bench::collect(w == kTypeScript ? tarv_bench::typescript_corpus() : tarv_bench::javascript_corpus()));
  return *cache[w];
}

bool ready(benchmark::State& state, const Corpus& c) {
  if (!c.empty()) return true;
  state.SkipWithError("no JavaScript or TypeScript sources under node_modules: run npm ci");
  return false;
}

void finish(benchmark::State& state, const Corpus& c) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.bytes));
  state.counters["files"] = static_cast<double>(c.files.size());
  state.counters["MB"] = static_cast<double>(c.bytes) / 1e6;
}

void BM_ReadFiles(benchmark::State& state, Which w) {
  const Corpus& c = corpus(w);
  if (!ready(state, c)) return;
  for (auto _ : state) {
    size_t bytes = 0;
    for (const auto& f : c.files) {
      std::ifstream in(f.path, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      bytes += text.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  finish(state, c);
}

void BM_BareParse(benchmark::State& state, Which w) {
  const Corpus& c = corpus(w);
  if (!ready(state, c)) return;
  tarv_ts::Parser parser(tarv_ts::Grammar::TypeScript);
  for (auto _ : state) {
    for (const auto& f : c.files) {
      auto tree = parser.parse(f.text);
      benchmark::DoNotOptimize(tree ? tree->root().child_count() : 0u);
    }
  }
  finish(state, c);
}

void BM_ConstScan(benchmark::State& state, Which w) {
  const Corpus& c = corpus(w);
  if (!ready(state, c)) return;
  size_t names = 0;
  for (auto _ : state) {
    ex::constants::ConstTable repo;
    for (const auto& f : c.files) repo.merge_from(ex::constants::ConstTable::scan_file(f.text, "typescript"));
    names = repo.names();
    benchmark::DoNotOptimize(names);
  }
  state.counters["names"] = static_cast<double>(names);
  finish(state, c);
}

void BM_TsRoutes(benchmark::State& state, Which w) {
  const Corpus& c = corpus(w);
  if (!ready(state, c)) return;
  size_t routes = 0;
  for (auto _ : state) {
    routes = 0;
    for (const auto& f : c.files)
      routes += ex::ts_routes::extract_ts_backend_routes(f.text, f.path, tarv_core::NodeId(1), tarv_core::RepoId(1))
                    .nodes.size();
    benchmark::DoNotOptimize(routes);
  }
  state.counters["routes"] = static_cast<double>(routes);
  finish(state, c);
}

void BM_Services(benchmark::State& state, Which w) {
  const Corpus& c = corpus(w);
  if (!ready(state, c)) return;
  const tarv_code_domain::CodeNav nav;
  for (auto _ : state) {
    size_t nodes = 0;
    for (const auto& f : c.files)
      nodes += ex::services::extract_service_nodes(f.text, "typescript", nav, tarv_core::NodeId(1), tarv_core::RepoId(1))
                   .nodes.size();
    benchmark::DoNotOptimize(nodes);
  }
  finish(state, c);
}

}  // namespace

// Merging the tables of many files that all declare one member key with
// its own value: twice the files should cost about twice the time.
void BM_ConstMergeSharedKey(benchmark::State& state) {
  std::vector<ex::constants::ConstTable> tables;
  for (int64_t i = 0; i < state.range(0); ++i) {
    const std::string n = std::to_string(i);
    tables.push_back(ex::constants::ConstTable::scan_file(
        "export const Page" + n + " = {\n  title: 'Page " + n + "',\n};\n", "typescript"));
  }
  for (auto _ : state) {
    ex::constants::ConstTable repo;
    for (const auto& t : tables) repo.merge_from(t);
    benchmark::DoNotOptimize(repo.conflicts());
  }
}

BENCHMARK_CAPTURE(BM_ReadFiles, typescript, kTypeScript)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BareParse, typescript, kTypeScript)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConstScan, typescript, kTypeScript)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TsRoutes, typescript, kTypeScript)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Services, typescript, kTypeScript)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadFiles, javascript, kJavaScript)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BareParse, javascript, kJavaScript)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConstScan, javascript, kJavaScript)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TsRoutes, javascript, kJavaScript)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Services, javascript, kJavaScript)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConstMergeSharedKey)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

// One OpenAPI document of 2000 operations whose bodies refer into a map of
// `range(0)` schemas that refer to one another: three times the schemas
// should cost about the same, not three times as much.
void BM_YamlContractSchemaRefs(benchmark::State& state) {
  const int64_t schemas = state.range(0);
  std::string doc = "openapi: 3.0.0\npaths:\n";
  for (int64_t i = 0; i < 2000; ++i)
    doc += "  /r" + std::to_string(i) + ":\n    get:\n      responses:\n        '200':\n          content:\n" +
           "            application/json:\n              schema:\n                $ref: '#/components/schemas/S" +
           std::to_string(i * 7 % schemas) + "'\n";
  doc += "components:\n  schemas:\n";
  for (int64_t s = 0; s < schemas; ++s) {
    doc += "    S" + std::to_string(s) + ":\n      type: object\n      properties:\n";
    for (int64_t p = 0; p < 12; ++p)
      doc += "        p" + std::to_string(p) + ":\n          $ref: '#/components/schemas/S" +
             std::to_string((s * 31 + p * 17 + 1) % schemas) + "'\n";
  }
  for (auto _ : state) {
    auto out = ex::contracts::extract_yaml_contracts(doc, "api/openapi.yaml", tarv_core::NodeId(1), tarv_core::RepoId(1));
    benchmark::DoNotOptimize(out.fields);
  }
}
BENCHMARK(BM_YamlContractSchemaRefs)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);

// One generated client file of `range(0)` operation documents, each with its
// hook, and one router of `range(0)` procedures: each site's line is counted
// on from the last, so twice the sites should cost about twice the time.
void BM_GraphqlOperationDocuments(benchmark::State& state) {
  std::string text = "import { gql, useQuery } from \"@apollo/client\";\n";
  for (int64_t i = 0; i < state.range(0); ++i) {
    const std::string n = std::to_string(i);
    text += "export const Q" + n + "Document = gql`\n  query Q" + n + "($id: ID!) {\n    item" + n +
            "(id: $id) { id }\n  }\n`;\n";
  }
  for (int64_t i = 0; i < state.range(0); ++i)
    text += "export const useQ" + std::to_string(i) + " = () => useQuery(Q" + std::to_string(i) + "Document);\n";
  for (auto _ : state) {
    auto ops = ex::graphql::extract_graphql_operation_nodes(text, "src/graphql.ts", tarv_core::NodeId(1),
                                                            tarv_core::RepoId(1));
    auto sdl = ex::graphql::extract_graphql_resolver_nodes(text, "typescript", tarv_core::NodeId(1),
                                                          tarv_core::RepoId(1));
    benchmark::DoNotOptimize(ops.anchors);
    benchmark::DoNotOptimize(sdl.anchors);
  }
}
BENCHMARK(BM_GraphqlOperationDocuments)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_TrpcRouterProcedures(benchmark::State& state) {
  std::string text = "const t = initTRPC.create();\nexport const appRouter = t.router({\n";
  for (int64_t i = 0; i < state.range(0); ++i)
    text += "  p" + std::to_string(i) + ": t.procedure.query(() => " + std::to_string(i) + "),\n";
  text += "});\n";
  for (auto _ : state) {
    auto out = ex::trpc::extract_trpc_procedure_nodes(text, tarv_core::NodeId(1), tarv_core::RepoId(1));
    benchmark::DoNotOptimize(out.anchors);
  }
}
BENCHMARK(BM_TrpcRouterProcedures)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

// One Go client file of 200 functions against a repository of `range(0)`
// known services: ten times the services should cost about the same.
void BM_KnownGrpcClients(benchmark::State& state) {
  std::vector<ex::grpc::ProtoServiceRef> known;
  for (int64_t i = 0; i < state.range(0); ++i)
    known.push_back({"Svc" + std::to_string(i) + "Api", "big.v1", {}, {}, {}, {"Get"}});
  std::string text = "package app\n\nimport \"google.golang.org/grpc\"\n\n";
  for (int64_t i = 0; i < 200; ++i)
    text += "func dial" + std::to_string(i) + "() {\n\tconn, _ := grpc.Dial(\"svc:50051\")\n\tc := pb.NewSvc" +
            std::to_string(i) + "ApiClient(conn)\n\t_ = c\n\tx := fmt.Sprintf(\"value %d\", 1)\n\t_ = x\n}\n\n";
  for (auto _ : state) {
    auto out = ex::grpc::extract_known_grpc_client_nodes(text, "app/clients.go", tarv_core::NodeId(1),
                                                         tarv_core::RepoId(1), known);
    benchmark::DoNotOptimize(out.anchors);
  }
}
BENCHMARK(BM_KnownGrpcClients)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);
