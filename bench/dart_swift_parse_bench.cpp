// The Dart and Swift parsers against bare tree-sitter parsing of the same
// files. Both build a fresh parser per file, as the parse entry does, so the
// ratio of the two is the cost of the record-building walks. Swift: the
// sources expo-modules-core ships; Dart has no installed corpus, so the
// parser tests' Flutter fixture app stands in.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "bench/corpus.h"
#include "parsers/code/dart/src/parse.h"
#include "parsers/code/swift/src/parse.h"
#include "parsers/ts/src/syntax.h"

namespace {

const tarv_bench::Corpus& swift_files() {
  static const auto c = std::make_unique<tarv_bench::Corpus>(tarv_bench::collect(
      {{tarv_bench::source_dir() / "node_modules" / "expo-modules-core"}, {".swift"}, {}}));
  return *c;
}

const tarv_bench::Corpus& dart_files() {
  static const auto c = std::make_unique<tarv_bench::Corpus>(tarv_bench::collect(
      {{tarv_bench::source_dir() / "parsers" / "code" / "dart" / "tests" / "fixtures"}, {".dart"}, {}}));
  return *c;
}

// The parsers' per-file summary lines go to standard error; keep them out
// of the measurement's output.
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

void bare(benchmark::State& state, const tarv_bench::Corpus& c, tarv_ts::Grammar g) {
  if (c.empty()) return state.SkipWithError("no sources");
  for (auto _ : state) {
    for (const auto& f : c.files) {
      tarv_ts::Parser p(g);
      auto tree = p.parse(f.text);
      benchmark::DoNotOptimize(tree ? tree->root().child_count() : 0u);
    }
  }
  report(state, c);
}

template <typename Entry>
void full(benchmark::State& state, const tarv_bench::Corpus& c, Entry entry) {
  if (c.empty()) return state.SkipWithError("no sources");
  QuietStderr quiet;
  for (auto _ : state) {
    for (const auto& f : c.files) {
      auto r = entry(f.text, f.path, "bench::file", tarv_core::RepoId{1});
      benchmark::DoNotOptimize(r.index());
    }
  }
  report(state, c);
}

void BM_SwiftBareParse(benchmark::State& state) { bare(state, swift_files(), tarv_ts::Grammar::Swift); }
void BM_SwiftParseFile(benchmark::State& state) { full(state, swift_files(), tarv_parser_swift::parse_file); }
void BM_DartBareParse(benchmark::State& state) { bare(state, dart_files(), tarv_ts::Grammar::Dart); }
void BM_DartParseFile(benchmark::State& state) { full(state, dart_files(), tarv_parser_dart::parse_file); }

}  // namespace

BENCHMARK(BM_SwiftBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwiftParseFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DartBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DartParseFile)->Unit(benchmark::kMillisecond);
