// The tests to run for a change on the build of the Go sources the set-up
// installs (TARV_TESTS_FOR_BENCH_DIR overrides), per call once the graph is
// built: the diff of a commit that edits one line in each of 8 functions
// spread over the tree, read against the graph (signal resolution, test
// index, walks from every seed, ranking). Each call is a whole answer: the
// test index and the walk's adjacency are built per answer. The target is
// well under a second per call. 16 diffs picked at random are cycled.
// Diagnostic lines go to standard error: run with 2>/dev/null.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "activation/src/algo/splitmix.h"
#include "code-domain/src/node_kind.h"
#include "engine/src/answers/locator.h"
#include "engine/src/pipeline/steps/driver.h"
#include "engine/src/history/tests_for.h"
#include "graph/src/signal.h"

namespace {

namespace nk = tarv_code_domain::node_kind;
using tarv_graph::merged::MergedGraph;

struct Corpus {
  MergedGraph graph;
  std::vector<std::string> diffs;
};

std::string corpus_dir() {
  if (const char* env = std::getenv("TARV_TESTS_FOR_BENCH_DIR"); env && *env) return env;
  return "/usr/share/gocode/src";
}

Corpus* corpus() {
  static std::unique_ptr<Corpus> cached;
  static bool tried = false;
  if (tried) return cached.get();
  tried = true;
  auto r = tarv_engine::build::generate_one_inner(corpus_dir(), corpus_dir(), nullptr, {});
  auto* g = (r.ok() ? &r.value() : nullptr);
  if (!g) return nullptr;
  cached = std::make_unique<Corpus>();
  Corpus& c = *cached;
  c.graph = std::move(g->graph);
  // Functions with a place, in id order so the pick is stable.
  tarv_engine::answers::Locator locator(c.graph);
  std::vector<std::pair<std::string, int64_t>> places;
  for (const auto& repo : c.graph.repos) {
    std::vector<tarv_core::NodeId> ids;
    for (const auto& [id, kind] : repo.nav.node_kinds)
      if (kind == nk::FUNCTION || kind == nk::METHOD) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    for (auto id : ids) {
      auto l = locator.locate(id);
      if (l.file && l.line) places.emplace_back(*l.file, *l.line);
    }
  }
  if (places.empty()) {
    cached.reset();
    return nullptr;
  }
  tarv_activation::algo::SplitMix64 rng{23};
  for (int d = 0; d < 16; ++d) {
    std::string diff;
    for (int k = 0; k < 8; ++k) {
      const auto& [file, line] = places[rng.below(places.size())];
      diff += fmt::format("diff --git a/{0} b/{0}\n--- a/{0}\n+++ b/{0}\n@@ -{1},2 +{1},3 @@\n ctx\n+\tx++\n ctx\n",
                          file, line);
    }
    c.diffs.push_back(std::move(diff));
  }
  return cached.get();
}

void BM_TestsForDiff(benchmark::State& state) {
  Corpus* c = corpus();
  if (!c) {
    state.SkipWithError("no Go sources");
    return;
  }
  tarv_engine::tests_for::TestsForOpts opts;
  size_t k = 0, seeds = 0, tests = 0;
  for (auto _ : state) {
    auto r = tarv_engine::tests_for::tests_for_diff(c->graph, c->diffs[k++ % c->diffs.size()], opts);
    if (r.ok()) {
      seeds += r->seeds.size();
      tests += r->tests.size();
      benchmark::DoNotOptimize(tarv_engine::tests_for::tests_for_json(*r));
    }
  }
  state.counters["seeds"] = benchmark::Counter(static_cast<double>(seeds), benchmark::Counter::kAvgIterations);
  state.counters["tests"] = benchmark::Counter(static_cast<double>(tests), benchmark::Counter::kAvgIterations);
  size_t nodes = 0, edges = 0;
  for (const auto& g : c->graph.repos) {
    nodes += g.nodes.size();
    edges += g.edges.size();
  }
  state.counters["graph_nodes"] = static_cast<double>(nodes);
  state.counters["graph_edges"] = static_cast<double>(edges);
}
BENCHMARK(BM_TestsForDiff)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The baseline in the same run: the diff's seeds alone, as the signal
// resolver finds them.
void BM_DiffSeeds(benchmark::State& state) {
  Corpus* c = corpus();
  if (!c) {
    state.SkipWithError("no Go sources");
    return;
  }
  size_t k = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(tarv_graph::signal::resolve_signal(c->graph, c->diffs[k++ % c->diffs.size()], "diff"));
}
BENCHMARK(BM_DiffSeeds)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The answer without the signal readers.
void BM_TestsForDiffNoSignals(benchmark::State& state) {
  Corpus* c = corpus();
  if (!c) {
    state.SkipWithError("no Go sources");
    return;
  }
  tarv_engine::tests_for::TestsForOpts opts;
  opts.signals = false;
  size_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(tarv_engine::tests_for::tests_for_diff(c->graph, c->diffs[k++ % c->diffs.size()], opts));
}
BENCHMARK(BM_TestsForDiffNoSignals)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
