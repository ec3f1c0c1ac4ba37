// Communities and splits on the graph of the Go sources installed on the
// machine (/usr/share/gocode/src, or TARV_STRUCTURE_BENCH_DIR), per call once
// the graph is built. Splits run once per quotient: modules (capped at 5000
// units, so a larger tree is narrowed by TARV_STRUCTURE_BENCH_SCOPE) and
// communities.
#include <cstdlib>
#include <memory>
#include <string>
#include <variant>

#include <benchmark/benchmark.h>

#include "engine/src/pipeline/steps/driver.h"
#include "engine/src/structure/communities.h"
#include "engine/src/structure/splits.h"

namespace {

std::string corpus_dir() {
  if (const char* env = std::getenv("TARV_STRUCTURE_BENCH_DIR"); env && *env) return env;
  return "/usr/share/gocode/src";
}

std::optional<std::string> scope() {
  if (const char* env = std::getenv("TARV_STRUCTURE_BENCH_SCOPE"); env && *env) return std::string(env);
  return std::nullopt;
}

tarv_engine::build::GenerateResult* corpus() {
  static std::unique_ptr<tarv_engine::build::GenerateResult> cached;
  static bool tried = false;
  if (tried) return cached.get();
  tried = true;
  auto r = tarv_engine::build::generate_one_inner(corpus_dir(), corpus_dir(), nullptr, {});
  if (auto* g = (r.ok() ? &r.value() : nullptr))
    cached = std::make_unique<tarv_engine::build::GenerateResult>(std::move(*g));
  return cached.get();
}

void BM_Communities(benchmark::State& state) {
  auto* g = corpus();
  if (!g) {
    state.SkipWithError("no corpus");
    return;
  }
  tarv_engine::communities::CommunityArgs args;
  args.scope = scope();
  uint64_t listed = 0;
  for (auto _ : state) {
    auto a = tarv_engine::communities::communities(g->graph, g->labels, args);
    listed = a.total;
    benchmark::DoNotOptimize(a);
  }
  state.counters["nodes"] = static_cast<double>(g->node_count);
  state.counters["communities"] = static_cast<double>(listed);
}

void BM_Splits(benchmark::State& state) {
  auto* g = corpus();
  if (!g) {
    state.SkipWithError("no corpus");
    return;
  }
  tarv_engine::splits::SplitArgs args;
  args.quotient = state.range(0) == 0 ? "module" : "community";
  args.parts = 4;
  args.scope = scope();
  uint64_t units = 0;
  for (auto _ : state) {
    auto a = tarv_engine::splits::splits(g->graph, g->labels, args);
    units = a.units;
    benchmark::DoNotOptimize(a);
  }
  state.counters["units"] = static_cast<double>(units);
}

// The pieces of one communities answer: the locator, the scoped view, and
// the partition (view, weighted graph and Leiden).
void BM_Locator(benchmark::State& state) {
  auto* g = corpus();
  if (!g) return state.SkipWithError("no corpus");
  for (auto _ : state) benchmark::DoNotOptimize(tarv_engine::answers::Locator(g->graph));
}

void BM_ViewNodes(benchmark::State& state) {
  auto* g = corpus();
  if (!g) return state.SkipWithError("no corpus");
  tarv_engine::answers::Locator locator(g->graph);
  for (auto _ : state) benchmark::DoNotOptimize(tarv_engine::communities::view_nodes(g->graph, locator, g->labels, scope()));
}

void BM_Partition(benchmark::State& state) {
  auto* g = corpus();
  if (!g) return state.SkipWithError("no corpus");
  tarv_engine::answers::Locator locator(g->graph);
  tarv_activation::algo::community::CommunityOptions params;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        tarv_engine::communities::partition_of(g->graph, locator, g->labels, scope(), params, std::nullopt));
}

BENCHMARK(BM_Locator)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ViewNodes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Partition)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Communities)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Splits)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
