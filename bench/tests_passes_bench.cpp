// The three passes over test code, read alone on the graph of a real tree:
// the TESTS edges (`find_tests_edges`), the TEST cells (`find_test_cells`)
// and the test-path records (`find_test_path_nodes`). Each row times the
// read only, on the process-wide pool (TARV_THREADS of it), and reports the
// processor time of all threads per iteration (`cpu_ms`) beside the wall
// time, since the wall time is noisy on a shared machine.
// TARV_TESTS_BENCH_ITERATIONS=N runs each row exactly N times.
//
// The tree is TARV_BUILD_BENCH_DIR, else the Go sources the set-up installs.
// It is built once; the TESTS-edge and test-path rows read a copy with the
// cross TESTS edges taken out again and the lowered confidences put back, as
// those passes find the graph in a build; the test-cell row reads the built
// graph itself.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "code-domain/src/edge_category.h"
#include "core/src/pool.h"
#include "engine/src/passes/tests_edges.h"
#include "engine/src/pipeline/steps/driver.h"
#include "graph/src/merged.h"

namespace {

using tarv_graph::merged::MergedGraph;

std::string bench_dir() {
  if (const char* env = std::getenv("TARV_BUILD_BENCH_DIR"); env && *env) return env;
  return "/usr/share/gocode/src";
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Graphs {
  std::optional<MergedGraph> built;
  // The built graph without its cross TESTS edges, its lowered confidences
  // put back.
  std::optional<MergedGraph> untested;
};

const Graphs& graphs() {
  static const Graphs g = [] {
    Graphs out;
    auto outcome = tarv_core::pool::global().run(
        [&] { return tarv_engine::build::generate_one_opts(bench_dir(), false, {}); });
    if (!outcome) {
      std::fprintf(stderr, "build failed: %s\n", outcome.error().message.c_str());
      return out;
    }
    out.built.emplace(std::move(outcome.value().graph));
    out.untested.emplace(*out.built);
    auto& cross = out.untested->cross_edges;
    cross.erase(std::remove_if(cross.begin(), cross.end(),
                               [](const tarv_core::Edge& e) { return e.category == tarv_code_domain::edge_category::TESTS; }),
                cross.end());
    // The confidences the passes lowered are put back, as the test-path row
    // finds them.
    out.untested->undo_pass_mutations();
    out.untested->invalidate_derived();
    return out;
  }();
  return g;
}

template <typename Read>
void run(benchmark::State& state, const MergedGraph& graph, Read read) {
  double cpu = 0;
  for (auto _ : state) {
    const double before = cpu_seconds();
    tarv_core::pool::global().run([&] {
      auto found = read(graph);
      benchmark::DoNotOptimize(found);
      return 0;
    });
    cpu += cpu_seconds() - before;
  }
  state.counters["cpu_ms"] = cpu * 1e3 / static_cast<double>(state.iterations());
  state.counters["threads"] = static_cast<double>(tarv_core::pool::global().size());
}

void BM_FindTestsEdges(benchmark::State& state) {
  const Graphs& g = graphs();
  if (!g.untested) return state.SkipWithError("no graph");
  run(state, *g.untested, [](const MergedGraph& graph) { return tarv_engine::passes::find_tests_edges(graph); });
}
void BM_FindTestCells(benchmark::State& state) {
  const Graphs& g = graphs();
  if (!g.built) return state.SkipWithError("no graph");
  run(state, *g.built, [](const MergedGraph& graph) { return tarv_engine::passes::find_test_cells(graph); });
}
void BM_FindTestPathNodes(benchmark::State& state) {
  const Graphs& g = graphs();
  if (!g.untested) return state.SkipWithError("no graph");
  run(state, *g.untested, [](const MergedGraph& graph) { return tarv_engine::passes::find_test_path_nodes(graph); });
}

// TARV_TESTS_BENCH_ITERATIONS fixes each row's iterations, so that two
// builds' instruction counts (perf stat) compare.
void rows(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime();
  if (const char* env = std::getenv("TARV_TESTS_BENCH_ITERATIONS"); env && std::atoi(env) > 0) b->Iterations(std::atoi(env));
}
BENCHMARK(BM_FindTestsEdges)->Apply(rows);
BENCHMARK(BM_FindTestCells)->Apply(rows);
BENCHMARK(BM_FindTestPathNodes)->Apply(rows);

}  // namespace
