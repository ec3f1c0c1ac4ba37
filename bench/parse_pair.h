#pragma once
// A parser against bare tree-sitter parsing of the same files. Both sides
// build a fresh parser per file, as the parse entries do, so the ratio of the
// two is the cost of the record-building walks.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "bench/corpus.h"
#include "code-domain/src/file_parse.h"
#include "core/src/node_id.h"
#include "parsers/ts/src/syntax.h"

namespace tarv_bench {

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
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;
};

// Times `build` over copies of the same parse records; copying them in and
// dropping the graph stay outside the measurement.
template <typename Build>
void bind_loop(benchmark::State& state, const std::vector<tarv_code_domain::FileParse>& parsed, Build build) {
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = parsed;
    state.ResumeTiming();
    auto g = build(std::move(copy));
    benchmark::DoNotOptimize(g.edges.size());
    state.PauseTiming();
    { auto drop = std::move(g); }
    state.ResumeTiming();
  }
}

inline void report(benchmark::State& state, const Corpus& c) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.bytes));
  state.counters["files"] = static_cast<double>(c.files.size());
}

inline void bare_parse(benchmark::State& state, const Corpus& c, tarv_ts::Grammar g) {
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

// `entry` is a parser's `parse_file(source, path, file_qname, repo)`.
template <typename Entry>
void entry_parse(benchmark::State& state, const Corpus& c, Entry entry) {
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

}  // namespace tarv_bench
