// The TypeScript parser's whole parse record against bare tree-sitter parsing
// of the same files: BM_ParseFile / BM_BareParse is what the records cost on
// top of the syntax tree. Standard error is sent to /dev/null while the
// parser runs, since it prints per-file summary lines.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <string>

#include "bench/corpus.h"
#include "parsers/code/typescript/src/parse.h"
#include "parsers/ts/src/syntax.h"

namespace {

using tarv_bench::Corpus;

enum Which { kTypeScript, kJavaScript, kDocumented, kCount };

// One file of 20,000 documented declarations side by side: functions,
// classes with documented members, and enums. Every record's doc lookup
// must stay linear in the file for this to cost little over the bare parse.
Corpus documented_file() {
  std::string text;
  for (int i = 0; i < 16000; ++i)
    text += "/** Adds " + std::to_string(i) + ". */\nexport function f" + std::to_string(i) +
            "(a: number): number { return a + " + std::to_string(i) + "; }\n";
  text += "export class Big {\n";
  for (int i = 0; i < 3000; ++i)
    text += "  /** Member " + std::to_string(i) + ". */\n  m" + std::to_string(i) + "(a: number) { return a; }\n";
  text += "}\nexport enum Many {\n";
  for (int i = 0; i < 1000; ++i) text += "  /** Value " + std::to_string(i) + ". */\n  V" + std::to_string(i) + ",\n";
  text += "}\n";
  Corpus c;
  c.bytes = text.size();
  c.files.push_back({"src/documented.ts", std::move(text)});
  return c;
}

const Corpus& corpus(Which w) {
  static std::array<std::unique_ptr<Corpus>, kCount> cache;
  if (!cache[w]) {
    if (w == kDocumented) {
      cache[w] = std::make_unique<Corpus>(documented_file());
    } else {
      cache[w] = std::make_unique<Corpus>(
          tarv_bench::collect(w == kTypeScript ? tarv_bench::typescript_corpus() : tarv_bench::javascript_corpus()));
    }
  }
  return *cache[w];
}

// Redirects file descriptor 2 to /dev/null for its lifetime.
class QuietStderr {
 public:
  QuietStderr() : saved_(dup(2)) {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 2);
      close(null);
    }
  }
  ~QuietStderr() {
    if (saved_ >= 0) {
      dup2(saved_, 2);
      close(saved_);
    }
  }

 private:
  int saved_;
};

void report(benchmark::State& state, const Corpus& c) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.bytes));
  state.counters["files"] = static_cast<double>(c.files.size());
}

void BM_BareParse(benchmark::State& state, Which which) {
  const Corpus& c = corpus(which);
  if (c.empty()) return state.SkipWithError("no sources under node_modules: run npm ci");
  for (auto _ : state) {
    for (const auto& f : c.files) {
      // A parser per file, as parse_file makes one.
      tarv_ts::Parser parser(tarv_ts::Grammar::TypeScript);
      auto tree = parser.parse(f.text);
      benchmark::DoNotOptimize(tree ? tree->root().child_count() : 0u);
    }
  }
  report(state, c);
}

void BM_ParseFile(benchmark::State& state, Which which) {
  const Corpus& c = corpus(which);
  if (c.empty()) return state.SkipWithError("no sources under node_modules: run npm ci");
  QuietStderr quiet;
  for (auto _ : state) {
    for (const auto& f : c.files) {
      auto r = tarv_parser_typescript::parse_file(f.text, f.path, f.path, tarv_core::RepoId{1});
      benchmark::DoNotOptimize(r.index());
    }
  }
  report(state, c);
}

}  // namespace

BENCHMARK_CAPTURE(BM_BareParse, typescript, kTypeScript)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseFile, typescript, kTypeScript)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BareParse, javascript, kJavaScript)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseFile, javascript, kJavaScript)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BareParse, documented_20k, kDocumented)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseFile, documented_20k, kDocumented)->Unit(benchmark::kMillisecond);
