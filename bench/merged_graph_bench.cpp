// The merged graph's hot queries on generated builds of 10^5 and 10^6 nodes,
// each against a plain baseline in the same run:
//   blast radius (depth 4, ranked; both ways, forward, backward)  vs a bare BFS to depth 4 over the same CSR arrays
//   name lookup (names_exact, resolve_name)
//   the one-off index builds the queries reuse, reported on their own
//   the merge of a language's parse records into one repository graph
//   move detection of a directory rename that git declares file by file
//
// The generated build: 10 repositories; files of one MODULE and 9 functions
// (DEFINES edges); packages of 20 files whose functions call two functions of
// their own package; one call in ten goes to a shared library package (the
// first 5% of packages, which call only among themselves); one HTTP cross
// edge per 100 functions to another repository. About 2.6 edges per node.
// Run with MALLOC_TRIM_THRESHOLD_ and MALLOC_MMAP_THRESHOLD_ set high (as for
// the activation benchmark) so that the figures do not measure page faults.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>

#include "activation/src/algo/adjacency.h"
#include "activation/src/blast_radius.h"
#include "activation/src/profile.h"
#include "activation/src/traversal.h"
#include "bench/corpus.h"
#include "bench/gen_graph.h"
#include "bench/parse_pair.h"
#include "core/src/pool.h"
#include "graph/src/build.h"
#include "graph/src/merged.h"
#include "graph/src/moves.h"
#include "parsers/code/go/src/parse.h"

namespace {

namespace algo = tarv_activation::algo;
using tarv_core::NodeId;
using tarv_graph::merged::MergedGraph;

using Build = tarv_bench::CallGraph;

Build make(uint32_t n) { return tarv_bench::make_call_graph(n, {"fn", false}); }
Build& build(uint32_t n) { return tarv_bench::cached<make>(n); }

std::vector<NodeId> seeds_for(const Build& b, size_t k) { return {b.functions[(k * 7919) % b.functions.size()]}; }

void BM_BlastRadius(benchmark::State& state, algo::Walk walk) {
  Build& b = build(static_cast<uint32_t>(state.range(0)));
  const auto& tables = tarv_activation::profile::code_tables();
  (void)tarv_activation::blast::blast_radius_filtered(b.graph, seeds_for(b, 0), walk, 4, tables, {});  // build the indexes
  size_t k = 0, hits = 0;
  for (auto _ : state) {
    auto out = tarv_activation::blast::blast_radius_filtered(b.graph, seeds_for(b, k++), walk, 4, tables, {});
    hits += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["hits"] = benchmark::Counter(static_cast<double>(hits) / static_cast<double>(k));
}

// The same walk without anything around it: a queue over the cached CSR
// arrays of the carry categories.
void BM_BareBfs(benchmark::State& state, algo::Walk walk) {
  Build& b = build(static_cast<uint32_t>(state.range(0)));
  const auto& tables = tarv_activation::profile::code_tables();
  auto adj = tarv_activation::traversal::adjacency_of(
      b.graph, algo::CategorySet::of({tables.carry.begin(), tables.carry.end()}));
  std::vector<uint32_t> depth(adj->node_count(), UINT32_MAX);
  std::vector<uint32_t> touched;
  size_t k = 0, reached = 0;
  for (auto _ : state) {
    uint32_t s = *adj->index_of(seeds_for(b, k++)[0]);
    std::deque<uint32_t> queue{s};
    depth[s] = 0;
    touched.assign(1, s);
    while (!queue.empty()) {
      uint32_t u = queue.front();
      queue.pop_front();
      if (depth[u] >= 4) continue;
      auto visit = [&](std::span<const algo::AdjacencyEntry> run) {
        for (const auto& e : run)
          if (depth[e.node] == UINT32_MAX) {
            depth[e.node] = depth[u] + 1;
            touched.push_back(e.node);
            queue.push_back(e.node);
          }
      };
      if (walk != algo::Walk::Backward) visit(adj->out_run(u));
      if (walk != algo::Walk::Forward) visit(adj->in_run(u));
    }
    reached += touched.size() - 1;
    for (uint32_t t : touched) depth[t] = UINT32_MAX;
  }
  state.counters["reached"] = benchmark::Counter(static_cast<double>(reached) / static_cast<double>(k));
}

void BM_NameLookup(benchmark::State& state) {
  Build& b = build(static_cast<uint32_t>(state.range(0)));
  (void)b.graph.names_exact("fn1");
  size_t k = 0, found = 0;
  for (auto _ : state) {
    const std::string& name = b.names[k++ % b.names.size()];
    auto ids = b.graph.names_exact(name);
    auto best = b.graph.resolve_name(name);
    found += ids.size();
    benchmark::DoNotOptimize(best);
  }
  state.counters["matches"] = benchmark::Counter(static_cast<double>(found) / static_cast<double>(k));
}

// One node's edges both ways, as a caller walking node by node asks them.
void BM_Neighbours(benchmark::State& state) {
  Build& b = build(static_cast<uint32_t>(state.range(0)));
  (void)tarv_activation::traversal::neighbours(b.graph, seeds_for(b, 0)[0], tarv_graph::blast::Reach::Both, std::nullopt);
  size_t k = 0, rows = 0;
  for (auto _ : state) {
    auto out = tarv_activation::traversal::neighbours(b.graph, seeds_for(b, k++)[0], tarv_graph::blast::Reach::Both,
                                                      std::nullopt);
    rows += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["rows"] = benchmark::Counter(static_cast<double>(rows) / static_cast<double>(k));
}

// The one-off cost the first query of a fresh graph pays: the name index and
// the two adjacency indexes a blast radius uses.
void BM_IndexBuild(benchmark::State& state) {
  Build& b = build(static_cast<uint32_t>(state.range(0)));
  const auto& tables = tarv_activation::profile::code_tables();
  for (auto _ : state) {
    b.graph.invalidate_derived();
    (void)b.graph.names_exact("fn1");
    (void)tarv_activation::blast::blast_radius_filtered(b.graph, seeds_for(b, 0), algo::Walk::Backward, 4, tables, {});
  }
}

// The ranking over every node, as a whole-graph run would do it, for scale.
void BM_BlastWholeGraphRank(benchmark::State& state) {
  Build& b = build(static_cast<uint32_t>(state.range(0)));
  const auto& tables = tarv_activation::profile::code_tables();
  auto config = tables.activation_config(std::nullopt);
  config.top_k = UINT64_MAX;
  config.direction = algo::Walk::Backward;
  auto seeds = seeds_for(b, 1);
  for (auto _ : state) benchmark::DoNotOptimize(tarv_activation::blast::detail::rank(b.graph, config, {}, seeds, seeds, true));
}

// ---- merging a language's parse records --------------------------------
//
// The merge of every Go file the set-up installs (argument 0), or of the
// golang.org/x modules alone (argument 1, small enough for an instruction
// profile), into one repository graph, as a build does once the files are
// parsed.
// Copying the records in and dropping the result stay outside the timing.

std::vector<tarv_code_domain::FileParse> parse_go_tree(const std::string& root) {
  constexpr std::string_view kGoRoot = "/usr/share/gocode/src/";
  tarv_bench::CorpusSpec spec;
  spec.roots.push_back(std::string(kGoRoot) + root);
  spec.suffixes = {".go", "go.mod"};
  spec.max_total_bytes = size_t{256} << 20;
  const auto corpus = tarv_bench::collect(spec);
  std::vector<std::pair<std::string_view, std::string_view>> views;
  std::vector<size_t> go;
  for (size_t i = 0; i < corpus.files.size(); ++i) {
    std::string_view path = corpus.files[i].path;
    if (path.starts_with(kGoRoot)) path.remove_prefix(kGoRoot.size());
    views.emplace_back(path, corpus.files[i].text);
    if (path.ends_with(".go")) go.push_back(i);
  }
  const auto modules = tarv_parser_go::load_modules(views);
  auto parsed = tarv_core::pool::par_map_ordered(tarv_core::pool::global(), go, [&](size_t i) {
    std::string_view path = views[i].first;
    std::string qname;
    for (char c : path.substr(0, path.rfind('.'))) {
      if (c == '/') {
        qname += "::";
      } else {
        qname += c;
      }
    }
    return tarv_parser_go::parse_file_with_modules(views[i].second, path, qname, modules, tarv_core::RepoId{1});
  });
  std::vector<tarv_code_domain::FileParse> out;
  out.reserve(parsed.size());
  for (auto& p : parsed)
    if (auto* fp = std::get_if<tarv_code_domain::FileParse>(&p)) out.push_back(std::move(*fp));
  return out;
}

void BM_MergeGo(benchmark::State& state) {
  tarv_bench::QuietStderr quiet;
  const auto parsed = parse_go_tree(state.range(0) == 0 ? "" : "golang.org/x");
  if (parsed.empty()) return state.SkipWithError("no Go sources under /usr/share/gocode/src");
  size_t nodes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = parsed;
    state.ResumeTiming();
    auto merged = tarv_graph::build::merge_parses(tarv_core::RepoId{1}, std::move(copy));
    state.PauseTiming();
    nodes = merged.graph.nodes.size();
    { auto drop = std::move(merged); }
    state.ResumeTiming();
  }
  state.counters["files"] = static_cast<double>(parsed.size());
  state.counters["nodes"] = static_cast<double>(nodes);
}

// The ranking runs on the pool: the processor time counts every thread.
void blast_sizes(benchmark::internal::Benchmark* b) {
  b->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
}

// A directory of n files renamed at once, each rename declared: the files
// (one MODULE and two functions each) pair as declared, and the work should
// grow with n, not with n times n.
std::vector<tarv_graph::types::RepoGraph> renamed_tree(uint32_t n, std::string_view dir) {
  namespace nk = tarv_code_domain::node_kind;
  tarv_graph::types::RepoGraph g;
  g.repo = tarv_core::RepoId{7};
  for (uint32_t i = 0; i < n; ++i) {
    const std::string file = fmt::format("{}/pkg{}/mod{}.py", dir, i / 100, i);
    const std::string q = fmt::format("{}::pkg{}::mod{}", dir, i / 100, i);
    const NodeId m = NodeId::from_parts("code", g.repo, nk::MODULE, q);
    tarv_core::Cell pos{tarv_code_domain::cell_type::POSITION,
                        tarv_core::CellPayload::json(fmt::format(R"({{"file":"{}","start_line":0,"end_line":9}})", file))};
    g.nodes.push_back({m, g.repo, tarv_core::Confidence::Strong, {pos}});
    g.nav.record(m, fmt::format("mod{}", i), q, nk::MODULE, std::nullopt);
    for (std::string_view f : {"load", "save"}) {
      const std::string fq = fmt::format("{}::{}", q, f);
      const NodeId id = NodeId::from_parts("code", g.repo, nk::FUNCTION, fq);
      g.nodes.push_back({id, g.repo, tarv_core::Confidence::Strong, {}});
      g.nav.record(id, f, fq, nk::FUNCTION, m);
    }
  }
  std::vector<tarv_graph::types::RepoGraph> out;
  out.push_back(std::move(g));
  return out;
}

void BM_DeclaredMoves(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  const auto prior = renamed_tree(n, "src");
  const auto current = renamed_tree(n, "lib");
  std::vector<std::pair<std::string, std::string>> renames;
  for (uint32_t i = 0; i < n; ++i)
    renames.emplace_back(fmt::format("src/pkg{}/mod{}.py", i / 100, i), fmt::format("lib/pkg{}/mod{}.py", i / 100, i));
  size_t files = 0;
  for (auto _ : state) {
    tarv_graph::identity::MoveMap m = tarv_graph::identity::detect_moves_with(prior, current, renames);
    files = m.files.size();
    benchmark::DoNotOptimize(m.nodes.data());
  }
  state.counters["file_moves"] = static_cast<double>(files);
}

BENCHMARK_CAPTURE(BM_BlastRadius, both, algo::Walk::Both)->Apply(blast_sizes);
BENCHMARK_CAPTURE(BM_BlastRadius, forward, algo::Walk::Forward)->Apply(blast_sizes);
BENCHMARK_CAPTURE(BM_BlastRadius, backward, algo::Walk::Backward)->Apply(blast_sizes);
BENCHMARK_CAPTURE(BM_BareBfs, forward, algo::Walk::Forward)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BareBfs, backward, algo::Walk::Backward)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NameLookup)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Neighbours)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IndexBuild)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BlastWholeGraphRank)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DeclaredMoves)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeGo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
