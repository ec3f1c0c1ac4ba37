// The messaging stage of a build (the per-file needle pre-filter, then the
// queue, WebSocket and event extractors it lets through, and the binding of
// queue handlers) over the Go corpus of the build benchmark, against the
// bare tree-sitter parse of the same files, both on one thread.
//
// - BM_BareParse: the floor.
// - BM_Messaging: the messaging stage as the build runs it.
//   Aim: at most 5% of the bare parse.
// - BM_TypedEvents/N: the event extractor on one Java file of N typed
//   publishes. Aim: time per site flat as N grows.
#include <benchmark/benchmark.h>

#include "bench/corpus.h"
#include "code-domain/src/file_parse.h"
#include "engine/src/pipeline/extractors/messaging.h"
#include "parsers/code/extractors/src/eventbus/eventbus.h"
#include "parsers/ts/src/syntax.h"

namespace {

const tarv_bench::Corpus& corpus() {
  static const tarv_bench::Corpus c = tarv_bench::collect(tarv_bench::go_corpus());
  return c;
}

void finish(benchmark::State& state, const tarv_bench::Corpus& c) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.bytes));
  state.counters["files"] = static_cast<double>(c.files.size());
  state.counters["MB"] = static_cast<double>(c.bytes) / 1e6;
}

void BM_BareParse(benchmark::State& state) {
  const auto& c = corpus();
  if (c.empty()) return state.SkipWithError("no Go sources under /usr/share/gocode/src");
  tarv_ts::Parser parser(tarv_ts::Grammar::Go);
  for (auto _ : state)
    for (const auto& f : c.files) {
      auto tree = parser.parse(f.text);
      benchmark::DoNotOptimize(tree ? tree->root().child_count() : 0u);
    }
  finish(state, c);
}

void BM_Messaging(benchmark::State& state) {
  const auto& c = corpus();
  if (c.empty()) return state.SkipWithError("no Go sources under /usr/share/gocode/src");
  size_t nodes = 0;
  for (auto _ : state) {
    nodes = 0;
    for (const auto& f : c.files) {
      tarv_code_domain::FileParse parse;
      std::vector<tarv_code_extractors::anchor::Anchor> anchors;
      const auto needles = tarv_code_extractors::prefilter::scan(f.text);
      const auto callbacks = tarv_engine::build::messaging::apply_extractors(
          parse, f.text, f.path, tarv_core::NodeId(1), tarv_core::RepoId(1), needles, anchors);
      tarv_engine::build::messaging::bind_callbacks(parse, f.path, tarv_core::NodeId(1), callbacks);
      nodes += parse.nodes.size();
    }
    benchmark::DoNotOptimize(nodes);
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  finish(state, c);
}

void BM_TypedEvents(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  std::string text = "class C {\n";
  for (size_t i = 0; i < n; ++i)
    text += "  void f" + std::to_string(i) + "() { publisher.publishEvent(new Placed" + std::to_string(i) + "(id)); }\n";
  text += "}\n";
  size_t nodes = 0;
  for (auto _ : state) {
    auto r = tarv_code_extractors::eventbus::extract_event_emitter_nodes(text, "C.java", tarv_core::NodeId(1),
                                                                         tarv_core::RepoId(1));
    nodes = r.nodes.size();
    benchmark::DoNotOptimize(nodes);
  }
  state.counters["sites"] = static_cast<double>(n);
  state.counters["per_site"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_TypedEvents)->Unit(benchmark::kMillisecond)->Arg(2000)->Arg(8000);
BENCHMARK(BM_BareParse)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Messaging)->Unit(benchmark::kMillisecond)->Iterations(3);
