// The data extractors (data sources, then data entity access with its
// literal, SQL, collection and Cypher scans) over Debian's Go sources,
// against bare tree-sitter parsing of the same files: the data stage runs
// beside every parse and should cost a few percent of it.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/parse_pair.h"
#include "parsers/code/extractors/src/data_entities/data_entities.h"
#include "parsers/code/extractors/src/data_sources/data_sources.h"
#include "parsers/code/extractors/src/prefilter/prefilter.h"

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
      // As the build runs it: one needle scan gates both extractors.
      const ex::prefilter::FileNeedles needles = ex::prefilter::scan(f.text);
      if (needles.has(ex::prefilter::Family::DataSource))
        entities += ex::data_sources::extract_data_source_nodes(f.text, f.path, tarv_core::NodeId(1), tarv_core::RepoId(1))
                        .nodes.size();
      entities += ex::data_entities::extract_data_entity_access(f.text, tarv_core::NodeId(1), tarv_core::RepoId(1), &needles)
                      .first.nodes.size();
    }
    benchmark::DoNotOptimize(entities);
  }
  state.counters["entities"] = static_cast<double>(entities);
  tarv_bench::report(state, c);
}

}  // namespace

BENCHMARK(BM_DataGoBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataStage)->Unit(benchmark::kMillisecond);
