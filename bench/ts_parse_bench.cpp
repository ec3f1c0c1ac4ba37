// Bare tree-sitter parsing of real source files, per grammar: the baseline
// every language parser's benchmark is read against (a parser that builds
// its records at, say, 0.6 of this throughput spends 40% over the syntax
// tree). The parallel variants run the same files through the process-wide
// worker pool, as a build's parse stage does.
//
// Corpora come from installed packages (see corpus.h); a grammar whose files
// are absent is skipped with a message.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>

#include "bench/corpus.h"
#include "core/src/pool.h"
#include "parsers/ts/src/syntax.h"

namespace {

using tarv_bench::Corpus;
using tarv_bench::CorpusSpec;
using tarv_ts::Grammar;

enum Which { kTypeScript, kJavaScript, kGo, kCount };

const Corpus& corpus(Which w) {
  static std::array<std::unique_ptr<Corpus>, kCount> cache;
  if (!cache[w]) {
    CorpusSpec spec = w == kTypeScript ? tarv_bench::typescript_corpus()
                      : w == kJavaScript ? tarv_bench::javascript_corpus()
                                         : tarv_bench::go_corpus();
    cache[w] = std::make_unique<Corpus>(tarv_bench::collect(spec));
  }
  return *cache[w];
}

const char* missing_message(Which w) {
  switch (w) {
    case kTypeScript: return "no TypeScript sources (node_modules/rxjs/src, node_modules/typescript/lib): run npm ci";
    case kJavaScript: return "no JavaScript sources under node_modules: run npm ci";
    default: return "no Go sources under /usr/share/gocode/src: install a golang-*-dev package";
  }
}

// Something of each tree that the optimiser cannot drop.
uint32_t root_children(const tarv_ts::Tree& tree) { return tree.root().child_count(); }

void BM_Parse(benchmark::State& state, Which which, Grammar grammar) {
  const Corpus& c = corpus(which);
  if (c.empty()) {
    state.SkipWithError(missing_message(which));
    return;
  }
  tarv_ts::Parser parser(grammar);
  for (auto _ : state) {
    for (const auto& f : c.files) {
      auto tree = parser.parse(f.text);
      benchmark::DoNotOptimize(tree ? root_children(*tree) : 0u);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.bytes));
  state.counters["files"] = static_cast<double>(c.files.size());
  state.counters["MB"] = static_cast<double>(c.bytes) / 1e6;
}

void BM_ParseParallel(benchmark::State& state, Which which, Grammar grammar) {
  const Corpus& c = corpus(which);
  if (c.empty()) {
    state.SkipWithError(missing_message(which));
    return;
  }
  for (auto _ : state) {
    auto counts = tarv_core::pool::par_map_ordered(c.files, [grammar](const tarv_bench::SourceFile& f) {
      // One parser per thread and grammar, as the build keeps them.
      thread_local std::array<std::unique_ptr<tarv_ts::Parser>, 32> parsers;
      auto& p = parsers[static_cast<size_t>(grammar)];
      if (!p) p = std::make_unique<tarv_ts::Parser>(grammar);
      auto tree = p->parse(f.text);
      return tree ? root_children(*tree) : 0u;
    });
    benchmark::DoNotOptimize(counts.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.bytes));
  state.counters["threads"] = static_cast<double>(tarv_core::pool::global().size());
}

}  // namespace

BENCHMARK_CAPTURE(BM_Parse, typescript, kTypeScript, Grammar::TypeScript)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Parse, javascript, kJavaScript, Grammar::TypeScript)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Parse, go, kGo, Grammar::Go)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseParallel, typescript, kTypeScript, Grammar::TypeScript)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ParseParallel, javascript, kJavaScript, Grammar::TypeScript)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ParseParallel, go, kGo, Grammar::Go)->Unit(benchmark::kMillisecond)->UseRealTime();
