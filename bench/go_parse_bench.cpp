// The Go parser against bare tree-sitter parsing of the same files. Both
// build a fresh parser per file, as the parse entry does, so the ratio of the
// two is the cost of the record-building walks.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/parse_pair.h"
#include "parsers/code/go/src/parse.h"

namespace {

const tarv_bench::Corpus& go_files() {
  static const auto c = std::make_unique<tarv_bench::Corpus>(tarv_bench::collect(tarv_bench::go_corpus()));
  return *c;
}

void BM_GoBareParse(benchmark::State& state) { tarv_bench::bare_parse(state, go_files(), tarv_ts::Grammar::Go); }

void BM_GoParseFile(benchmark::State& state) {
  const auto modules = tarv_parser_go::GoModules::from_entries({{"", "google.golang.org/grpc"}});
  tarv_bench::entry_parse(state, go_files(), [&](std::string_view text, std::string_view path, std::string_view qname,
                                                 tarv_core::RepoId repo) {
    return tarv_parser_go::parse_file_with_modules(text, path, qname, modules, repo);
  });
}

}  // namespace

BENCHMARK(BM_GoBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GoParseFile)->Unit(benchmark::kMillisecond);
