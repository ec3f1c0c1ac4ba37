// Communities and splits on the graph of the Go sources installed on the
// machine (/usr/share/gocode/src, or TARV_STRUCTURE_BENCH_DIR), per call once
// the graph is built. Splits run once per quotient: modules (capped at 5000
// units, so a larger tree is narrowed by TARV_STRUCTURE_BENCH_SCOPE) and
// communities. The event cycles run on generated graphs: many loops between
// two services each, all calling into one shared chain. The service map runs
// on the built graph, once to make the node files it keeps with the graph
// (their bytes are the `kept_bytes` counter), then per call.
#include <cstdlib>
#include <memory>
#include <string>
#include <variant>

#include <benchmark/benchmark.h>

#include "bench/gen_graph.h"
#include "code-domain/src/cell_type.h"
#include "engine/src/pipeline/steps/driver.h"
#include "engine/src/structure/cycles.h"
#include "engine/src/structure/arch.h"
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

// `loops` loops a<k>::x -> b<k>::y -> a<k>::x between the services a<k> and
// b<k>, each x calling into a shared chain of `chain` functions.
tarv_graph::merged::MergedGraph loops_over_chain(uint32_t loops, uint32_t chain) {
  namespace nk = tarv_code_domain::node_kind;
  namespace ec = tarv_code_domain::edge_category;
  tarv_graph::merged::MergedGraph g = tarv_bench::empty_merged(1);
  auto& r = g.repos[0];
  auto fn = [&](std::string_view name, const std::string& qname, const std::string& file) {
    std::vector<tarv_core::Cell> cells{{tarv_code_domain::cell_type::POSITION,
                                        tarv_core::CellPayload::json(fmt::format(
                                            R"({{"file":"{}","start_line":0,"end_line":0}})", file))}};
    return tarv_bench::add_node(r, nk::FUNCTION, name, qname, std::nullopt, std::move(cells));
  };
  auto call = [&](tarv_core::NodeId a, tarv_core::NodeId b) {
    r.edges.push_back(tarv_core::Edge{a, b, ec::CALLS, tarv_core::Confidence::Strong, {}});
  };
  std::vector<tarv_core::NodeId> lib;
  for (uint32_t i = 0; i < chain; ++i) lib.push_back(fn("c", fmt::format("lib::c{}", i), "lib/chain.go"));
  for (uint32_t i = 0; i + 1 < chain; ++i) call(lib[i], lib[i + 1]);
  for (uint32_t k = 0; k < loops; ++k) {
    tarv_core::NodeId x = fn("x", fmt::format("a{}::x", k), fmt::format("a{}/x.go", k));
    tarv_core::NodeId y = fn("y", fmt::format("b{}::y", k), fmt::format("b{}/y.go", k));
    call(x, lib.front());
    call(x, y);
    call(y, x);
  }
  return g;
}

void BM_EventCycles(benchmark::State& state) {
  const auto g = loops_over_chain(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
  tarv_engine::cycles::CycleArgs args;
  args.kinds = {"event"};
  size_t rows = 0;
  for (auto _ : state) {
    auto r = tarv_engine::cycles::cycles(g, {}, args);
    rows = r.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_ServiceMap(benchmark::State& state) {
  auto* g = corpus();
  if (!g) return state.SkipWithError("no corpus");
  benchmark::DoNotOptimize(tarv_engine::arch::service_map(g->graph, g->labels));
  for (auto _ : state) benchmark::DoNotOptimize(tarv_engine::arch::service_map(g->graph, g->labels).to_json());
  state.counters["kept_bytes"] = static_cast<double>(tarv_engine::arch::record_files(g->graph)->bytes());
}

BENCHMARK(BM_ServiceMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Locator)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ViewNodes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Partition)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Communities)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Splits)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EventCycles)->Args({1000, 10})->Args({1000, 50000})->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
