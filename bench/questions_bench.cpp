// The node questions on the build of the Go sources the set-up installs
// (TARV_QUESTIONS_BENCH_DIR overrides), per call once the graph and its
// derived indexes are built: why between the two ends of a CALLS edge (and
// the other way round, which walks for a witness path), implementors of an
// interface, serves of a route's channel (and of a path no route serves),
// the governing docs of a function, effects of a function, flags.
// Each benchmark cycles through 64 subjects picked at random.
// Diagnostic lines go to standard error: run with 2>/dev/null.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>

#include "activation/src/algo/splitmix.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "engine/src/answers/live.h"
#include "engine/src/answers/resolve.h"
#include "engine/src/answers/warm.h"
#include "engine/src/pipeline/steps/driver.h"
#include "engine/src/questions/effects.h"
#include "engine/src/questions/flags.h"
#include "engine/src/questions/implementors.h"
#include "engine/src/questions/serves.h"
#include "engine/src/questions/why.h"

namespace {

namespace ec = tarv_code_domain::edge_category;
namespace nk = tarv_code_domain::node_kind;
using tarv_graph::merged::MergedGraph;

struct Subjects {
  MergedGraph graph;
  std::vector<std::pair<std::string, std::string>> calls;  // (caller, callee) qnames
  std::vector<std::string> interfaces;
  std::vector<std::string> functions;
  std::vector<std::string> channels;
};

std::string corpus_dir() {
  if (const char* env = std::getenv("TARV_QUESTIONS_BENCH_DIR"); env && *env) return env;
  return "/usr/share/gocode/src";
}

template <typename T>
std::vector<T> pick(std::vector<T> all, tarv_activation::algo::SplitMix64& rng) {
  std::vector<T> out;
  for (int k = 0; k < 64 && !all.empty(); ++k) out.push_back(all[rng.below(all.size())]);
  return out;
}

Subjects* corpus() {
  static std::unique_ptr<Subjects> cached;
  static bool tried = false;
  if (tried) return cached.get();
  tried = true;
  auto r = tarv_engine::build::generate_one_inner(corpus_dir(), corpus_dir(), nullptr, {});
  auto* g = (r.ok() ? &r.value() : nullptr);
  if (!g) return nullptr;
  cached = std::make_unique<Subjects>();
  Subjects& s = *cached;
  s.graph = std::move(g->graph);
  std::vector<std::pair<std::string, std::string>> calls;
  std::vector<std::string> interfaces, functions, channels;
  for (const auto& repo : s.graph.repos) {
    for (const auto& [id, kind] : repo.nav.node_kinds) {
      auto q = repo.nav.node_qnames.find(id);
      if (q == repo.nav.node_qnames.end()) continue;
      if (kind == nk::INTERFACE) interfaces.emplace_back(q.text());
      if (kind == nk::FUNCTION) functions.emplace_back(q.text());
      if (kind == nk::ROUTE) channels.emplace_back(tarv_code_domain::endpoint::split_owner(q.text()).route);
    }
    for (const auto& e : repo.edges) {
      if (e.category != ec::CALLS) continue;
      auto a = repo.nav.node_qnames.find(e.from), b = repo.nav.node_qnames.find(e.to);
      if (a != repo.nav.node_qnames.end() && b != repo.nav.node_qnames.end() && a.text() != b.text())
        calls.emplace_back(a.text(), b.text());
    }
  }
  for (auto* list : {&interfaces, &functions, &channels}) std::sort(list->begin(), list->end());
  std::sort(calls.begin(), calls.end());
  if (channels.empty()) channels = {"GET /", "POST /orders", "orders.created"};
  tarv_activation::algo::SplitMix64 rng{11};
  s.calls = pick(calls, rng);
  s.interfaces = pick(interfaces, rng);
  s.functions = pick(functions, rng);
  s.channels = pick(channels, rng);
  if (s.calls.empty() || s.interfaces.empty() || s.functions.empty()) cached.reset();
  return cached.get();
}

Subjects* subjects(benchmark::State& state) {
  Subjects* s = corpus();
  if (!s) state.SkipWithError("no Go sources");
  return s;
}

void BM_Why(benchmark::State& state, bool reverse) {
  Subjects* s = subjects(state);
  if (!s) return;
  (void)tarv_engine::why::why_edge(s->graph, s->calls[0].first, s->calls[0].second, std::nullopt);  // the indexes
  size_t k = 0;
  for (auto _ : state) {
    const auto& [a, b] = s->calls[k++ % s->calls.size()];
    auto r = reverse ? tarv_engine::why::why_edge(s->graph, b, a, std::nullopt)
                     : tarv_engine::why::why_edge(s->graph, a, b, std::nullopt);
    if (r.ok()) benchmark::DoNotOptimize(r->to_json());
  }
}

void BM_Implementors(benchmark::State& state) {
  Subjects* s = subjects(state);
  if (!s) return;
  auto live = tarv_engine::answers::entrypoint_reachable_shared(s->graph);
  namespace im = tarv_engine::implementors;
  (void)im::implementors_with_live(s->graph, *live, s->interfaces[0], im::HierarchyDirection::Down, true);
  size_t k = 0;
  for (auto _ : state) {
    auto a = im::implementors_with_live(s->graph, *live, s->interfaces[k++ % s->interfaces.size()],
                                        im::HierarchyDirection::Down, true);
    benchmark::DoNotOptimize(a.to_json(im::write_implementor));
  }
}

void BM_Serves(benchmark::State& state) {
  Subjects* s = subjects(state);
  if (!s) return;
  auto live = tarv_engine::answers::entrypoint_reachable_shared(s->graph);
  namespace sv = tarv_engine::serves;
  (void)sv::serves_with_live(s->graph, *live, s->channels[0], "auto");
  size_t k = 0;
  for (auto _ : state) {
    auto a = sv::serves_with_live(s->graph, *live, s->channels[k++ % s->channels.size()], "auto");
    if (a.ok()) benchmark::DoNotOptimize(a->to_json(sv::write_server));
  }
}

// A path no route serves: the absence with its near misses.
void BM_ServesUnserved(benchmark::State& state) {
  Subjects* s = subjects(state);
  if (!s) return;
  auto live = tarv_engine::answers::entrypoint_reachable_shared(s->graph);
  namespace sv = tarv_engine::serves;
  (void)sv::serves_with_live(s->graph, *live, "GET /no/route/here", "auto");
  size_t k = 0;
  for (auto _ : state) {
    auto a = sv::serves_with_live(s->graph, *live, "POST /no/route/" + std::to_string(k++ % 64), "auto");
    if (a.ok()) benchmark::DoNotOptimize(a->to_json(sv::write_server));
  }
}

void BM_GoverningDocs(benchmark::State& state) {
  Subjects* s = subjects(state);
  if (!s) return;
  auto live = tarv_engine::answers::entrypoint_reachable_shared(s->graph);
  namespace an = tarv_engine::answers;
  tarv_engine::find::build_find_grams(s->graph);  // as the module warms them: the name search reads them
  (void)an::governing_docs_json(s->graph, *live, s->functions[0], std::nullopt);
  size_t k = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        an::governing_docs_json(s->graph, *live, s->functions[k++ % s->functions.size()], std::nullopt));
}

void BM_Effects(benchmark::State& state) {
  Subjects* s = subjects(state);
  if (!s) return;
  (void)tarv_engine::effects::effects(s->graph, {}, {s->functions[0]}, {});  // the walk index
  size_t k = 0;
  for (auto _ : state) {
    auto a = tarv_engine::effects::effects(s->graph, {}, {s->functions[k++ % s->functions.size()]}, {});
    if (a.ok()) benchmark::DoNotOptimize(a->to_json());
  }
}

void BM_Flags(benchmark::State& state) {
  Subjects* s = subjects(state);
  if (!s) return;
  for (auto _ : state) benchmark::DoNotOptimize(tarv_engine::flags::flags(s->graph, {}).to_json());
}

// The floor every question above stands on: one pass over all edges.
void BM_EdgeScan(benchmark::State& state) {
  Subjects* s = subjects(state);
  if (!s) return;
  for (auto _ : state) {
    uint64_t calls = 0;
    for (const auto& e : s->graph.all_edges()) calls += e.category == ec::CALLS;
    benchmark::DoNotOptimize(calls);
  }
  state.counters["edges"] = static_cast<double>(s->graph.all_edges().size());
  state.counters["nodes"] = static_cast<double>(s->graph.node_ids().size());
}

BENCHMARK(BM_EdgeScan)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Why, direct, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Why, witness, true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Implementors)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Serves)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServesUnserved)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GoverningDocs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Effects)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flags)->Unit(benchmark::kMillisecond);

}  // namespace
