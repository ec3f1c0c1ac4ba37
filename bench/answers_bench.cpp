// The query answers on a generated build of 10^6 nodes, per call once the
// graph and its derived indexes are built:
//   find (an exact short name, and a fuzzy word that only matches in the
//   lower tiers), with the JSON answer
//   blast_radius at depth 4, both ways (the default) and forward, with the
//   JSON answer
// The build: 10 repositories of packages of 20 files; each file a MODULE and
// 9 FUNCTIONs with a POSITION cell; every function calls two functions, one
// call in ten into a shared library package; a few HTTP cross edges.
// Diagnostic lines go to standard error: run with 2>/dev/null.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "activation/src/algo/splitmix.h"
#include "bench/gen_graph.h"
#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "engine/src/answers/blast.h"
#include "engine/src/answers/find.h"
#include "engine/src/answers/live.h"
#include "graph/src/merged.h"

namespace {

namespace algo = tarv_activation::algo;
namespace ec = tarv_code_domain::edge_category;
namespace nk = tarv_code_domain::node_kind;
using tarv_core::NodeId;
using tarv_graph::merged::MergedGraph;

using Build = tarv_bench::CallGraph;

Build make(uint32_t n) { return tarv_bench::make_call_graph(n, {"handleOrder", true}); }
Build& build(uint32_t n) { return tarv_bench::cached<make>(n); }

void BM_Find(benchmark::State& state, bool fuzzy) {
  Build& b = build(static_cast<uint32_t>(state.range(0)));
  auto live = tarv_engine::answers::entrypoint_reachable_shared(b.graph);
  tarv_engine::find::FindOptions options;
  options.top_k = 20;
  (void)tarv_engine::find::find_json(b.graph, *live, b.names[0], options);  // the derived indexes
  size_t k = 0;
  for (auto _ : state) {
    std::string query = fuzzy ? "rder4" + std::to_string(k % 10) + "7" : b.names[k % b.names.size()];
    ++k;
    benchmark::DoNotOptimize(tarv_engine::find::find_json(b.graph, *live, query, options));
  }
}

void BM_BlastRadius(benchmark::State& state, tarv_graph::blast::Reach reach) {
  Build& b = build(static_cast<uint32_t>(state.range(0)));
  tarv_engine::answers::BlastOptions options;
  options.depth = 4;
  options.direction = reach;
  (void)tarv_engine::answers::blast_radius(b.graph, {b.qnames[0]}, options);  // the derived indexes
  size_t k = 0, rows = 0;
  for (auto _ : state) {
    auto r = tarv_engine::answers::blast_radius(b.graph, {b.qnames[k++ % b.qnames.size()]}, options);
    rows += r.results.size();
    benchmark::DoNotOptimize(tarv_engine::answers::blast_json(r));
  }
  state.counters["rows"] = benchmark::Counter(static_cast<double>(rows) / static_cast<double>(k));
}

BENCHMARK_CAPTURE(BM_Find, exact_name, false)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Find, fuzzy, true)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BlastRadius, both, tarv_graph::blast::Reach::Both)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BlastRadius, forward, tarv_graph::blast::Reach::Forward)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
