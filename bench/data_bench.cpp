// The data extractors (data sources, then data entity access with its
// literal, SQL, collection and Cypher scans) over Debian's Go sources,
// against bare tree-sitter parsing of the same files: the data stage runs
// beside every parse and should cost a few percent of it.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/parse_pair.h"
#include "parsers/code/extractors/src/data_entities/data_entities.h"
#include "parsers/code/extractors/src/data_sources/data_sources.h"

namespace {

namespace ex = tarv_code_extractors;

const tarv_bench::Corpus& go_files() {
  static const auto c = std::make_unique<tarv_bench::Corpus>(tarv_bench::collect(tarv_bench::go_corpus()));
  return *c;
}

void BM_DataGoBareParse(benchmark::State& state) { tarv_bench::bare_parse(state, go_files(), tarv_ts::Grammar::Go); }

void BM_DataStage(benchmark::State& state) {
  const tarv_bench::Corpus& c = go_files();
  if (c.empty()) return state.SkipWithError("no sources");
  size_t entities = 0;
  for (auto _ : state) {
    entities = 0;
    for (const auto& f : c.files) {
      auto sources = ex::data_sources::extract_data_source_nodes(f.text, f.path, tarv_core::NodeId(1), tarv_core::RepoId(1));
      auto [nodes, access] = ex::data_entities::extract_data_entity_access(f.text, tarv_core::NodeId(1), tarv_core::RepoId(1));
      entities += nodes.nodes.size() + sources.nodes.size();
    }
    benchmark::DoNotOptimize(entities);
  }
  state.counters["entities"] = static_cast<double>(entities);
  tarv_bench::report(state, c);
}

}  // namespace

BENCHMARK(BM_DataGoBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataStage)->Unit(benchmark::kMillisecond);
