// The Java and Kotlin parsers against bare tree-sitter parsing of the same
// files (the Android sources that npm packages ship). Both sides build a
// fresh parser per file, as the parse entries do, so each ratio is the cost
// of the record-building walks.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "bench/corpus.h"
#include "parsers/code/java/src/parse.h"
#include "parsers/code/kotlin/src/parse.h"
#include "parsers/ts/src/syntax.h"

namespace {

tarv_bench::CorpusSpec jvm_corpus(const char* suffix) {
  const auto nm = tarv_bench::source_dir() / "node_modules";
  return {{nm / "react-native-svg" / "android", nm / "react-native-screens" / "android",
           nm / "expo-modules-core" / "android"},
          {suffix},
          {}};
}

const tarv_bench::Corpus& java_files() {
  static const auto c = std::make_unique<tarv_bench::Corpus>(tarv_bench::collect(jvm_corpus(".java")));
  return *c;
}

const tarv_bench::Corpus& kotlin_files() {
  static const auto c = std::make_unique<tarv_bench::Corpus>(tarv_bench::collect(jvm_corpus(".kt")));
  return *c;
}

// The parsers' per-file summary lines go to standard error; keep them out of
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

void bare(benchmark::State& state, const tarv_bench::Corpus& c, tarv_ts::Grammar g) {
  if (c.empty()) return state.SkipWithError("no sources under node_modules");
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
void parsed(benchmark::State& state, const tarv_bench::Corpus& c, Entry entry) {
  if (c.empty()) return state.SkipWithError("no sources under node_modules");
  QuietStderr quiet;
  for (auto _ : state) {
    for (const auto& f : c.files) {
      auto r = entry(f.text, f.path, "bench::File", tarv_core::RepoId{1});
      benchmark::DoNotOptimize(r.index());
    }
  }
  report(state, c);
}

void BM_JavaBareParse(benchmark::State& s) { bare(s, java_files(), tarv_ts::Grammar::Java); }
void BM_JavaParseFile(benchmark::State& s) { parsed(s, java_files(), tarv_parser_java::parse_file); }
void BM_KotlinBareParse(benchmark::State& s) { bare(s, kotlin_files(), tarv_ts::Grammar::Kotlin); }
void BM_KotlinParseFile(benchmark::State& s) { parsed(s, kotlin_files(), tarv_parser_kotlin::parse_file); }

}  // namespace

BENCHMARK(BM_JavaBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JavaParseFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KotlinBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KotlinParseFile)->Unit(benchmark::kMillisecond);
