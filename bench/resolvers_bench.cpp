// The queue and HTTP resolvers on generated builds of 10^4 and 10^5 clients
// and as many servers, to show that pairing grows with the number of nodes,
// not with clients times servers. Reported per client.
//
// HTTP: 10 repositories; endpoint i calls "GET /api/items/<i mod T>/${id}"
// and route i serves "GET /api/items/<i mod T>/:id" (T = n / 4), so every
// call matches through a path parameter.
//
// The queue build: 10 repositories; producer i publishes on "orders.<i mod
// T>" and consumer i listens on "orders.<i mod T>" (T = n / 4 topics, so each
// topic has about four producers and four consumers); every consumer carries
// a RabbitMQ family cell; 16 more consumers listen with wildcards
// ("orders.<w>.#", "orders.<w>.*"), which every producer is matched against.
// Each iteration resolves a fresh copy of the repositories; the copy is made
// and dropped outside the timing.
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/gen_graph.h"
#include "code-domain/src/cell_type.h"
#include "code-domain/src/node_kind.h"
#include "graph/src/merged.h"
#include "graph/src/resolvers/http.h"
#include "graph/src/resolvers/queue.h"

namespace {

namespace nk = tarv_code_domain::node_kind;
using tarv_core::NodeId;
using tarv_graph::merged::MergedGraph;

constexpr uint32_t kRepos = 10, kWildcards = 16;

MergedGraph make_queues(uint32_t n) {
  MergedGraph g = tarv_bench::empty_merged(kRepos);
  const tarv_core::Cell family{tarv_code_domain::cell_type::CODE,
                               tarv_core::CellPayload::json(R"({"framework":"amqp","family":"rabbitmq","sites":[]})")};
  const uint32_t topics = n / 4;
  auto add = [&](uint32_t i, tarv_core::NodeKindId kind, const std::string& qname, bool with_family) {
    auto& repo = g.repos[i % kRepos];
    NodeId id = NodeId::from_parts("code", repo.repo, kind, qname + fmt::format("#{}", i));
    tarv_bench::add_node(repo, id, kind, "n", qname, std::nullopt,
                         with_family ? std::vector<tarv_core::Cell>{family} : std::vector<tarv_core::Cell>{});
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

const MergedGraph& build(uint32_t n) { return tarv_bench::cached<make_queues>(n); }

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

MergedGraph make_http(uint32_t n) {
  MergedGraph g = tarv_bench::empty_merged(kRepos);
  const uint32_t groups = n / 4;
  auto add = [&](uint32_t i, tarv_core::NodeKindId kind, const std::string& qname, std::string hit) {
    auto& repo = g.repos[i % kRepos];
    std::vector<tarv_core::Cell> cells;
    if (!hit.empty()) cells.push_back({tarv_code_domain::cell_type::ENDPOINT_HIT, tarv_core::CellPayload::json(std::move(hit))});
    tarv_bench::add_node(repo, kind, "n", qname, std::nullopt, std::move(cells));
  };
  for (uint32_t i = 0; i < n; ++i) {
    const std::string path = fmt::format("/api/items/{}/${{id}}", i % groups);
    add(i, nk::ENDPOINT, fmt::format("endpoint:GET:{}#{}", path, i), fmt::format(R"({{"method":"GET","path":"{}"}})", path));
    add(i + 1, nk::ROUTE, fmt::format("GET /api/items/{}/:id", i % groups), "");
  }
  return g;
}

const MergedGraph& build_http(uint32_t n) { return tarv_bench::cached<make_http>(n); }

// Resolves a fresh copy of `base` per iteration (the copy made and dropped
// outside the timing); the cross edges of the last one.
size_t resolve_http_copies(benchmark::State& state, const MergedGraph& base) {
  size_t edges = 0;
  MergedGraph g;
  for (auto _ : state) {
    state.PauseTiming();
    g = MergedGraph();
    g.repos = base.repos;
    state.ResumeTiming();
    tarv_graph::resolvers::http::MountedHttpResolver().resolve(g);
    edges = g.cross_edges.size();
    benchmark::DoNotOptimize(edges);
  }
  return edges;
}

void BM_HttpResolver(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const size_t edges = resolve_http_copies(state, build_http(n));
  state.counters["edges"] = static_cast<double>(edges);
  state.counters["per_client"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}
BENCHMARK(BM_HttpResolver)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Mount-segment folds: n routes "GET /svc-<i>/orders/:id" in as many nodes
// share one tail, and 100 clients call "${API}/orders/${id}", a segment they
// cannot spell in front: each call is ambiguous among all n routes.
MergedGraph make_mount_fold(uint32_t n) {
  MergedGraph g = tarv_bench::empty_merged(kRepos);
  for (uint32_t i = 0; i < n; ++i)
    tarv_bench::add_node(g.repos[i % kRepos], nk::ROUTE, "n", fmt::format("GET /svc-{}/orders/:id", i), std::nullopt, {});
  for (uint32_t i = 0; i < 100; ++i) {
    std::vector<tarv_core::Cell> cells{{tarv_code_domain::cell_type::ENDPOINT_HIT,
                                        tarv_core::CellPayload::json(R"({"method":"GET","path":"${API}/orders/${id}"})")}};
    tarv_bench::add_node(g.repos[i % kRepos], nk::ENDPOINT, "n", fmt::format("endpoint:GET:${{API}}/orders/${{id}}#{}", i),
                         std::nullopt, std::move(cells));
  }
  return g;
}

void BM_HttpMountFold(benchmark::State& state) {
  resolve_http_copies(state, tarv_bench::cached<make_mount_fold>(static_cast<uint32_t>(state.range(0))));
}
BENCHMARK(BM_HttpMountFold)->Arg(1'000)->Arg(4'000)->Unit(benchmark::kMillisecond);

}  // namespace
