// The queue resolver on generated builds of 10^4 and 10^5 producers and as
// many consumers, to show that pairing grows with the number of nodes, not
// with producers times consumers. Reported per producer.
//
// The generated build: 10 repositories; producer i publishes on "orders.<i mod
// T>" and consumer i listens on "orders.<i mod T>" (T = n / 4 topics, so each
// topic has about four producers and four consumers); every consumer carries
// a RabbitMQ family cell; 16 more consumers listen with wildcards
// ("orders.<w>.#", "orders.<w>.*"), which every producer is matched against.
// Each iteration resolves a fresh copy of the repositories; the copy is made
// and dropped outside the timing.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/node_kind.h"
#include "graph/src/merged.h"
#include "graph/src/resolvers/queue.h"

namespace {

namespace nk = tarv_code_domain::node_kind;
using tarv_core::NodeId;
using tarv_graph::merged::MergedGraph;

constexpr uint32_t kRepos = 10, kWildcards = 16;

const MergedGraph& build(uint32_t n) {
  static std::map<uint32_t, std::unique_ptr<MergedGraph>> cache;
  auto& slot = cache[n];
  if (slot) return *slot;
  slot = std::make_unique<MergedGraph>();
  MergedGraph& g = *slot;
  g.repos.resize(kRepos);
  for (uint32_t r = 0; r < kRepos; ++r) g.repos[r].repo = tarv_core::RepoId{r + 1};
  const tarv_core::Cell family{tarv_code_domain::cell_type::CODE,
                               tarv_core::CellPayload::json(R"({"framework":"amqp","family":"rabbitmq","sites":[]})")};
  const uint32_t topics = n / 4;
  auto add = [&](uint32_t i, tarv_core::NodeKindId kind, const std::string& qname, bool with_family) {
    auto& repo = g.repos[i % kRepos];
    NodeId id = NodeId::from_parts("code", repo.repo, kind, qname + fmt::format("#{}", i));
    repo.nodes.push_back({id, repo.repo, tarv_core::Confidence::Strong, {}});
    if (with_family) repo.nodes.back().cells.push_back(family);
    repo.nav.record(id, "n", qname, kind, std::nullopt);
  };
  for (uint32_t i = 0; i < n; ++i) {
    add(i, nk::QUEUE_PRODUCER, fmt::format("queue_producer:orders.{}", i % topics), true);
    add(i, nk::QUEUE_CONSUMER, fmt::format("queue_consumer:orders.{}", (i * 7) % topics), true);
  }
  for (uint32_t w = 0; w < kWildcards; ++w)
    add(n + w, nk::QUEUE_CONSUMER,
        w % 2 ? fmt::format("queue_consumer:orders.{}.#", w) : fmt::format("queue_consumer:orders.{}.*", w), true);
  return g;
}

void BM_QueueResolver(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const MergedGraph& base = build(n);
  size_t edges = 0;
  MergedGraph g;  // rebuilt and dropped outside the timing
  for (auto _ : state) {
    state.PauseTiming();
    g = MergedGraph();
    g.repos = base.repos;
    state.ResumeTiming();
    tarv_graph::resolvers::QueueStackResolver().resolve(g);
    edges = g.cross_edges.size();
    benchmark::DoNotOptimize(edges);
  }
  state.counters["edges"] = static_cast<double>(edges);
  state.counters["per_producer"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}
BENCHMARK(BM_QueueResolver)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
