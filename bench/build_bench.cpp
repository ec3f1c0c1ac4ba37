// A whole build (walk, parse, extract, grafts, language graphs, merged
// graph) against the bare tree-sitter parse of the same source files, on one
// thread and on every core. Aim: the build at most 1.5 times the bare parse,
// and its peak memory at most 3 times the source bytes.
//
// The tree is TARV_BUILD_BENCH_DIR, else the Go sources the set-up installs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/parse_pair.h"
#include "core/src/pool.h"
#include "engine/src/build/driver.h"
#include "engine/src/build/parallel.h"
#include "engine/src/build/walk.h"

namespace {

std::string bench_dir() {
  if (const char* env = std::getenv("TARV_BUILD_BENCH_DIR"); env && *env) return env;
  return "/usr/share/gocode/src";
}

// Peak resident set of the process so far, in bytes.
double peak_rss() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) * 1024.0;
  return 0;
}

size_t threads_of(const benchmark::State& state) {
  return state.range(0) == 0 ? tarv_core::pool::global().size() : static_cast<size_t>(state.range(0));
}

// The build comes first so that its peak is the process's peak.
void BM_WholeBuild(benchmark::State& state) {
  const std::string dir = bench_dir();
  if (!std::filesystem::is_directory(dir)) return state.SkipWithError("no sources");
  tarv_core::pool::Pool pool(threads_of(state));
  tarv_bench::QuietStderr quiet;
  uint64_t nodes = 0, edges = 0, source_bytes = 0;
  for (auto _ : state) {
    auto r = pool.run([&] { return tarv_engine::build::generate_one_inner(dir, dir, nullptr, {}); });
    if (auto* g = std::get_if<tarv_engine::build::GenerateResult>(&r)) {
      nodes = g->node_count;
      edges = g->edge_count;
      source_bytes = 0;
      for (const auto& rb : g->repos)
        for (const auto& f : rb.walk.files) source_bytes += f.text.size();
    }
  }
  state.counters["threads"] = static_cast<double>(threads_of(state));
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["edges"] = static_cast<double>(edges);
  state.counters["source_MB"] = static_cast<double>(source_bytes) / 1e6;
  state.counters["peak_over_source"] = source_bytes ? peak_rss() / static_cast<double>(source_bytes) : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(source_bytes));
}

// The files the build parses, read once: every walked file whose language
// has a grammar of the bare parse (Go for the default tree).
const tarv_bench::Corpus& go_files() {
  static const tarv_bench::Corpus c = [] {
    tarv_bench::Corpus out;
    auto r = tarv_engine::walk::walk_source_files(bench_dir(), {});
    for (auto& f : r.files) {
      if (!f.path.ends_with(".go")) continue;
      out.bytes += f.text.size();
      out.files.push_back({f.path, std::move(f.text)});
    }
    return out;
  }();
  return c;
}

void BM_BareParse(benchmark::State& state) {
  const auto& c = go_files();
  if (c.empty()) return state.SkipWithError("no sources");
  tarv_core::pool::Pool pool(threads_of(state));
  for (auto _ : state) {
    auto kids = pool.run([&] {
      return tarv_engine::parallel::par_map_ordered(c.files, [](const auto& f) {
        tarv_ts::Parser p(tarv_ts::Grammar::Go);
        auto tree = p.parse(f.text);
        return tree ? tree->root().child_count() : 0u;
      });
    });
    benchmark::DoNotOptimize(kids);
  }
  state.counters["threads"] = static_cast<double>(threads_of(state));
  tarv_bench::report(state, c);
}

BENCHMARK(BM_WholeBuild)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BareParse)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
