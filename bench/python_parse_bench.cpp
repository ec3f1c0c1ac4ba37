// The Python parser against bare tree-sitter parsing of the same files
// (the interpreter's standard library, flask and requests).
#include <memory>

#include "bench/parse_pair.h"
#include "parsers/code/python/src/parse.h"

namespace {

const tarv_bench::Corpus& python_files() {
  static const auto c = std::make_unique<tarv_bench::Corpus>(tarv_bench::collect(tarv_bench::python_corpus()));
  return *c;
}

void BM_PythonBareParse(benchmark::State& s) { tarv_bench::bare_parse(s, python_files(), tarv_ts::Grammar::Python); }
void BM_PythonParseFile(benchmark::State& s) {
  tarv_bench::entry_parse(s, python_files(), tarv_parser_python::parse_file);
}

}  // namespace

BENCHMARK(BM_PythonBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PythonParseFile)->Unit(benchmark::kMillisecond);
