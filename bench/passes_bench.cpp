// The code pass table over generated merged graphs of 10^5 and 10^6 nodes;
// the "per_node" counter is the run time divided by the node count.
// BM_ResolveStage runs the resolve stage alone, its reads side by side and,
// for comparison, its rows one after another.
//
// The generated build: 10 repositories; files of one MODULE (with a file
// position) and 9 functions, every function with a position and a CALLS edge
// (with parser evidence) to a function of the next file; every tenth file a
// test module named after the file before it, whose functions call into it;
// one route per file, half of them reached by an HTTP_CALLS cross edge; one
// documentation section per 20 files naming two functions in backticks. Each
// iteration runs the table over a fresh copy (the copy is not timed).
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/gen_graph.h"
#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/position.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"
#include "engine/src/pipeline/steps/profile_passes.h"
#include "graph/src/merged.h"

namespace {

namespace ec = tarv_code_domain::edge_category;
namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;
using tarv_core::Cell;
using tarv_core::CellPayload;
using tarv_core::Edge;
using tarv_core::NodeId;
using tarv_graph::merged::MergedGraph;

constexpr uint32_t kRepos = 10, kPerFile = 10;

// Spelt, as a build holds positions.
Cell position(const std::string& file, uint32_t line) {
  return Cell{ct::POSITION, tarv_code_domain::cells::position_payload("{\"file\":\"" + file + "\",\"start_line\":" +
                                                                      std::to_string(line) + ",\"end_line\":" +
                                                                      std::to_string(line + 3) + "}")};
}

MergedGraph make(uint32_t n) {
  MergedGraph g = tarv_bench::empty_merged(kRepos);
  const uint32_t files_per_repo = n / kRepos / (kPerFile + 1);
  std::vector<NodeId> routes;
  for (uint32_t r = 0; r < kRepos; ++r) {
    auto& repo = g.repos[r];
    auto add = [&](tarv_core::NodeKindId kind, const std::string& name, const std::string& qname,
                   std::optional<NodeId> parent, std::vector<Cell> cells) {
      return tarv_bench::add_node(repo, kind, name, qname, parent, std::move(cells));
    };
    std::vector<NodeId> prev_fns;
    for (uint32_t f = 0; f < files_per_repo; ++f) {
      bool test = f % 10 == 9;
      std::string stem = test ? "test_mod" + std::to_string(f - 1) : "mod" + std::to_string(f);
      std::string dir = test ? "tests" : "pkg" + std::to_string(f / 20);
      std::string file = dir + "/" + stem + ".py";
      std::string mq = dir + "::" + stem;
      NodeId mod = add(nk::MODULE, stem, mq, std::nullopt, {position(file, 0)});
      std::vector<NodeId> fns;
      for (uint32_t i = 0; i + 1 < kPerFile; ++i) {
        std::string name = (test ? "test_fn" : "fn") + std::to_string(f) + "_" + std::to_string(i);
        fns.push_back(add(nk::FUNCTION, name, mq + "::" + name, mod, {position(file, 4 * i + 2)}));
        repo.edges.push_back(Edge{mod, fns.back(), ec::DEFINES, tarv_core::Confidence::Strong, {}}.with_cell(
            tarv_code_domain::evidence::Evidence("parser:python").to_cell()));
      }
      routes.push_back(add(nk::ROUTE, "r", "route:GET /r" + std::to_string(f), mod, {position(file, 1)}));
      if (!prev_fns.empty())
        for (uint32_t i = 0; i < fns.size(); ++i)
          repo.edges.push_back(Edge{fns[i], prev_fns[i], ec::CALLS, tarv_core::Confidence::Strong, {}}.with_cell(
              tarv_code_domain::evidence::Evidence("parser:python").at(file, 4 * i + 3).to_cell()));
      if (f % 20 == 0) {
        std::string text = "# Module\nUse `" + std::string(repo.nav.node_names.at(fns[0])) + "` and `mod" + std::to_string(f) +
                           "." + std::string(repo.nav.node_names.at(fns[1])) + "()`.";
        add(nk::DOC_SECTION, "module", "docs::" + stem + "::module", std::nullopt,
            {Cell{ct::CODE, CellPayload::text(text)}, position("docs/" + stem + ".md", 0),
             Cell{ct::ORIGIN, CellPayload::json("{\"provenance\":\"documentation\"}")}});
      }
      prev_fns = std::move(fns);
    }
  }
  for (size_t i = 0; i + 1 < routes.size(); i += 2)
    g.cross_edges.push_back(Edge{routes[i + 1], routes[i], ec::HTTP_CALLS, tarv_core::Confidence::Strong, {}});
  return g;
}

const MergedGraph& build(uint32_t n) { return tarv_bench::cached<make>(n); }

void BM_CodePassTable(benchmark::State& state) {
  const MergedGraph& base = build(static_cast<uint32_t>(state.range(0)));
  uint64_t nodes = 0;
  for (const auto& r : base.repos) nodes += r.nodes.size();
  std::string label;
  for (auto _ : state) {
    state.PauseTiming();
    MergedGraph g = base;
    state.ResumeTiming();
    auto report = tarv_engine::profile::run_code_passes(g);
    benchmark::DoNotOptimize(report);
    state.PauseTiming();
    label.clear();
    for (const auto& [name, took] : report.timings)
      if (took.millis() >= 1.0) label += std::string(name) + "=" + std::to_string(static_cast<int>(took.millis())) + "ms ";
    { MergedGraph drop = std::move(g); }
    state.ResumeTiming();
  }
  state.SetLabel(label);
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["per_node"] = benchmark::Counter(static_cast<double>(nodes),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}
BENCHMARK(BM_CodePassTable)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The resolve stage alone over the same graphs: its rows as the table has
// them (their reads side by side on the pool), and with the second argument
// 1 the same rows in one piece each, one after another.
void BM_ResolveStage(benchmark::State& state) {
  using tarv_engine::profile::CodePassSpec;
  const MergedGraph& base = build(static_cast<uint32_t>(state.range(0)));
  std::vector<CodePassSpec> rows;
  for (const CodePassSpec& p : tarv_engine::profile::CODE_PASSES) {
    if (p.stage != tarv_activation::passes::Stage::Resolve) continue;
    rows.push_back(p);
    if (state.range(1) != 0) rows.back().read = nullptr;
  }
  const tarv_engine::profile::CodePassRegistry registry{rows};
  const tarv_engine::profile::CodeBuildCtx ctx;
  for (auto _ : state) {
    state.PauseTiming();
    MergedGraph g = base;
    state.ResumeTiming();
    auto report = registry.run(g, ctx);
    benchmark::DoNotOptimize(report);
    state.PauseTiming();
    { MergedGraph drop = std::move(g); }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ResolveStage)
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
