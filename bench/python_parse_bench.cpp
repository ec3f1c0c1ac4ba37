// The Python parser against bare tree-sitter parsing of the same files. Both
// build a fresh parser per file, as the parse entry does, so the ratio of the
// two is the cost of the record-building walks.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "bench/corpus.h"
#include "parsers/code/python/src/parse.h"
#include "parsers/ts/src/syntax.h"

namespace {

const tarv_bench::Corpus& python_files() {
  static const auto c = std::make_unique<tarv_bench::Corpus>(tarv_bench::collect(tarv_bench::python_corpus()));
  return *c;
}

// The parser's per-file summary lines go to standard error; keep them out of
// the measurement's output.
struct QuietStderr {
  int saved = dup(2);
  QuietStderr() {
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    close(devnull);
  }
  ~QuietStderr() {
    dup2(saved, 2);
    close(saved);
  }
};

void report(benchmark::State& state, const tarv_bench::Corpus& c) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.bytes));
  state.counters["files"] = static_cast<double>(c.files.size());
}

void BM_PythonBareParse(benchmark::State& state) {
  const auto& c = python_files();
  if (c.empty()) return state.SkipWithError("no Python sources under /usr/lib/python3.11");
  for (auto _ : state) {
    for (const auto& f : c.files) {
      tarv_ts::Parser p(tarv_ts::Grammar::Python);
      auto tree = p.parse(f.text);
      benchmark::DoNotOptimize(tree ? tree->root().child_count() : 0u);
    }
  }
  report(state, c);
}

void BM_PythonParseFile(benchmark::State& state) {
  const auto& c = python_files();
  if (c.empty()) return state.SkipWithError("no Python sources under /usr/lib/python3.11");
  QuietStderr quiet;
  for (auto _ : state) {
    for (const auto& f : c.files) {
      auto r = tarv_parser_python::parse_file(f.text, f.path, "bench::file", tarv_core::RepoId{1});
      benchmark::DoNotOptimize(r.index());
    }
  }
  report(state, c);
}

}  // namespace

BENCHMARK(BM_PythonBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PythonParseFile)->Unit(benchmark::kMillisecond);
