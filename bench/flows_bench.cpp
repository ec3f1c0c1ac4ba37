// Entry flows and duplicate flows on generated builds of 10^5 and 10^6 nodes,
// per call once the graph and its derived indexes are built. Near-linear
// growth shows as a time ratio close to 10 between the two sizes.
// The build: 10 repositories of packages of 20 files; each file a MODULE and
// 9 FUNCTIONs with a POSITION cell; every function calls two functions of its
// package, one call in ten into a shared library package; one function in
// ten is a ROUTE handled by a function of its package, and one route in
// eight shares its handler with the route before it, so duplicate flows
// finds exact groups among many distinct flows.
// Page flow: one front end of n client routes and a root catch-all, with a
// dead link from every page's component.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "activation/src/algo/splitmix.h"
#include "bench/parse_pair.h"
#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/file_parse.h"
#include "code-domain/src/node_kind.h"
#include "engine/src/answers/live.h"
#include "engine/src/flows/duplicate_flows.h"
#include "engine/src/flows/pages.h"
#include "engine/src/flows/trace.h"
#include "graph/src/merged.h"

namespace {

namespace algo = tarv_activation::algo;
namespace ec = tarv_code_domain::edge_category;
namespace nk = tarv_code_domain::node_kind;
using tarv_core::NodeId;
using tarv_core::NodeKindId;
using tarv_graph::merged::MergedGraph;

constexpr uint32_t kRepos = 10, kPerFile = 10, kFilesPerPackage = 20;

MergedGraph& build(uint32_t n) {
  static std::map<uint32_t, std::unique_ptr<MergedGraph>> cache;
  auto& slot = cache[n];
  if (slot) return *slot;
  slot = std::make_unique<MergedGraph>();
  MergedGraph& g = *slot;
  algo::SplitMix64 rng{2024};
  g.repos.resize(kRepos);
  for (uint32_t r = 0; r < kRepos; ++r) g.repos[r].repo = tarv_core::RepoId{r + 1};
  const uint32_t per_package = kPerFile * kFilesPerPackage;
  const uint32_t packages = n / per_package;
  const uint32_t library = std::max<uint32_t>(1, packages / 20);
  auto id_of = [](uint32_t i) { return NodeId(algo::mix64(i + 1)); };
  auto repo_of = [&](uint32_t i) { return (i / per_package) % kRepos; };
  auto local = [&](uint32_t package) {
    uint32_t j = package * per_package + static_cast<uint32_t>(rng.below(per_package));
    return j % kPerFile == 0 ? j + 1 : j;
  };
  uint32_t last_handler = 0, routes = 0;
  for (uint32_t i = 0; i < packages * per_package; ++i) {
    auto& r = g.repos[repo_of(i)];
    NodeId id = id_of(i);
    bool module = i % kPerFile == 0;
    bool route = !module && i % kPerFile == 5;
    std::string name = module ? fmt::format("m{}", i / kPerFile)
                              : route ? fmt::format("GET /orders/{}", i) : fmt::format("handleOrder{}", i % 5000);
    std::string qname = route ? name : fmt::format("p{}::m{}::{}", i / per_package, i / kPerFile, name);
    std::string file = fmt::format("p{}/m{}.go", i / per_package, i / kPerFile);
    tarv_core::Cell pos{tarv_code_domain::cell_type::POSITION,
                        tarv_core::CellPayload::json(fmt::format(R"({{"file":"{}","start_line":{},"end_line":{}}})",
                                                                 file, i % kPerFile, i % kPerFile))};
    r.nodes.push_back({id, r.repo, {}, {pos}});
    r.nav.record(id, name, qname, module ? nk::MODULE : route ? nk::ROUTE : nk::FUNCTION, std::nullopt);
    if (module) continue;
    r.edges.push_back({id_of(i - i % kPerFile), id, ec::DEFINES, {}, {}});
    uint32_t package = i / per_package;
    if (route) {
      uint32_t handler = (routes++ % 8 == 7 && last_handler / per_package == package) ? last_handler : local(package);
      last_handler = handler;
      r.edges.push_back({id, id_of(handler), ec::HANDLED_BY, {}, {}});
      continue;
    }
    for (int c = 0; c < 2; ++c) {
      uint32_t target = rng.below(10) == 0 ? local(static_cast<uint32_t>(rng.below(library))) : local(package);
      r.edges.push_back({id, id_of(target), ec::CALLS, {}, {}});
    }
  }
  return g;
}

void BM_EntryFlows(benchmark::State& state) {
  MergedGraph& g = build(static_cast<uint32_t>(state.range(0)));
  tarv_bench::QuietStderr quiet;
  auto live = tarv_engine::answers::entrypoint_reachable_shared(g);
  (void)tarv_engine::trace::entry_flows_with_live(g, *live, {}, 6);  // the derived indexes
  size_t rows = 0, hops = 0;
  for (auto _ : state) {
    auto flows = tarv_engine::trace::entry_flows_with_live(g, *live, {}, 6);
    rows = flows.size();
    hops = 0;
    for (const auto& f : flows) hops += f.hops.size();
    benchmark::DoNotOptimize(tarv_engine::trace::entry_flows_json(flows));
  }
  state.counters["flows"] = static_cast<double>(rows);
  state.counters["hops"] = static_cast<double>(hops);
}

void BM_DuplicateFlows(benchmark::State& state) {
  MergedGraph& g = build(static_cast<uint32_t>(state.range(0)));
  tarv_bench::QuietStderr quiet;
  tarv_engine::duplicate_flows::DupOptions options;
  (void)tarv_engine::duplicate_flows::duplicate_flows(g, {}, options);  // the derived indexes
  tarv_engine::duplicate_flows::DuplicateFlows last;
  for (auto _ : state) {
    last = tarv_engine::duplicate_flows::duplicate_flows(g, {}, options);
    benchmark::DoNotOptimize(tarv_engine::duplicate_flows::duplicate_flows_json(last));
  }
  state.counters["flows"] = static_cast<double>(last.flows);
  state.counters["groups"] = static_cast<double>(last.groups.size());
  state.counters["candidates"] = static_cast<double>(last.candidates);
}

MergedGraph& front_end(uint32_t n) {
  static std::map<uint32_t, std::unique_ptr<MergedGraph>> cache;
  auto& slot = cache[n];
  if (slot) return *slot;
  slot = std::make_unique<MergedGraph>();
  MergedGraph& g = *slot;
  g.repos.resize(1);
  auto& r = g.repos[0];
  r.repo = tarv_core::RepoId{1};
  const tarv_core::Cell nav_route{tarv_code_domain::cell_type::ORIGIN,
                                  tarv_core::CellPayload::json(R"({"provenance":"nav_route"})")};
  auto add = [&](uint64_t id, NodeKindId kind, const std::string& name, const std::string& qname,
                 std::vector<tarv_core::Cell> cells) {
    const std::string file = fmt::format("src/pages/p{}.tsx", id);
    cells.push_back({tarv_code_domain::cell_type::POSITION,
                     tarv_core::CellPayload::json(fmt::format(R"({{"file":"{}","start_line":0,"end_line":1}})", file))});
    r.nodes.push_back({NodeId(id), r.repo, {}, std::move(cells)});
    r.nav.record(NodeId(id), name, qname, kind, std::nullopt);
  };
  add(1, nk::ROUTE, "", "route:/*", {nav_route});
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t page = 2 + 2 * i, component = page + 1;
    add(page, nk::ROUTE, "", fmt::format("route:/p{}", i), {nav_route});
    add(component, nk::FUNCTION, fmt::format("P{}", i), fmt::format("src::pages::P{}", i), {});
    r.edges.push_back({NodeId(page), NodeId(component), ec::HANDLED_BY, {}, {}});
    r.unresolved_refs.push_back(tarv_code_domain::UnresolvedRef{
        NodeId(component), NodeId(0), tarv_code_domain::CallQualifier::Bare{fmt::format("/missing{}", i)},
        ec::NAVIGATES_TO, 0});
  }
  return g;
}

void BM_PageFlowDeadLinks(benchmark::State& state) {
  MergedGraph& g = front_end(static_cast<uint32_t>(state.range(0)));
  tarv_bench::QuietStderr quiet;
  (void)tarv_engine::pages::page_flow(g);  // the derived indexes
  size_t dead = 0;
  for (auto _ : state) {
    auto flow = tarv_engine::pages::page_flow(g);
    dead = flow.dead.size();
    benchmark::DoNotOptimize(tarv_engine::pages::page_flow_json(flow));
  }
  state.counters["dead"] = static_cast<double>(dead);
}

BENCHMARK(BM_EntryFlows)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DuplicateFlows)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PageFlowDeadLinks)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
