// The query answers on a generated build of 10^6 nodes, per call once the
// graph and its derived indexes are built:
//   find (an exact short name, and a fuzzy word that only matches in the
//   lower tiers), with the JSON answer
//   blast_radius at depth 4, both ways (the default) and forward, with the
//   JSON answer
// The build: 10 repositories of packages of 20 files; each file a MODULE and
// 9 FUNCTIONs with a POSITION cell; every function calls two functions, one
// call in ten into a shared library package; a few HTTP cross edges.
// The same calls run on a real build too: the Go sources the set-up
// installs (TARV_ANSWERS_BENCH_DIR overrides), queried by the names and
// qnames of 64 of its functions picked at random.
// Diagnostic lines go to standard error: run with 2>/dev/null.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "activation/src/algo/splitmix.h"
#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "engine/src/answers/blast.h"
#include "engine/src/answers/find.h"
#include "engine/src/answers/live.h"
#include "engine/src/answers/locator.h"
#include "engine/src/build/driver.h"
#include "graph/src/merged.h"

namespace {

namespace algo = tarv_activation::algo;
namespace ec = tarv_code_domain::edge_category;
namespace nk = tarv_code_domain::node_kind;
using tarv_core::NodeId;
using tarv_graph::merged::MergedGraph;

constexpr uint32_t kRepos = 10, kPerFile = 10, kFilesPerPackage = 20;

struct Build {
  MergedGraph graph;
  std::vector<std::string> qnames;
  std::vector<std::string> names;
};

Build& build(uint32_t n) {
  static std::map<uint32_t, std::unique_ptr<Build>> cache;
  auto& slot = cache[n];
  if (slot) return *slot;
  slot = std::make_unique<Build>();
  Build& b = *slot;
  algo::SplitMix64 rng{2024};
  MergedGraph& g = b.graph;
  g.repos.resize(kRepos);
  for (uint32_t r = 0; r < kRepos; ++r) g.repos[r].repo = tarv_core::RepoId{r + 1};
  const uint32_t per_package = kPerFile * kFilesPerPackage;
  const uint32_t packages = n / per_package;
  const uint32_t library = std::max<uint32_t>(1, packages / 20);
  auto id_of = [](uint32_t i) { return NodeId(algo::mix64(i + 1)); };
  auto repo_of = [&](uint32_t i) { return (i / per_package) % kRepos; };
  for (uint32_t i = 0; i < packages * per_package; ++i) {
    auto& r = g.repos[repo_of(i)];
    NodeId id = id_of(i);
    bool module = i % kPerFile == 0;
    std::string name = module ? fmt::format("m{}", i / kPerFile) : fmt::format("handleOrder{}", i % 5000);
    std::string qname = fmt::format("p{}::m{}::{}", i / per_package, i / kPerFile, name);
    std::string file = fmt::format("p{}/m{}.go", i / per_package, i / kPerFile);
    tarv_core::Cell pos{tarv_code_domain::cell_type::POSITION,
                        tarv_core::CellPayload::json(fmt::format(R"({{"file":"{}","start_line":{},"end_line":{}}})",
                                                                 file, i % kPerFile, i % kPerFile))};
    r.nodes.push_back({id, r.repo, {}, {pos}});
    r.nav.record(id, name, qname, module ? nk::MODULE : nk::FUNCTION, std::nullopt);
    if (module) continue;
    if (rng.below(50) == 0) b.qnames.push_back(qname);
    r.edges.push_back({id_of(i - i % kPerFile), id, ec::DEFINES, {}, {}});
    uint32_t package = i / per_package;
    for (int c = 0; c < 2; ++c) {
      uint32_t target_package = package;
      if (rng.below(10) == 0) target_package = static_cast<uint32_t>(rng.below(library));
      uint32_t j = target_package * per_package + static_cast<uint32_t>(rng.below(per_package));
      if (j % kPerFile == 0) ++j;
      r.edges.push_back({id, id_of(j), ec::CALLS, {}, {}});
    }
    if (rng.below(100) == 0) {
      uint32_t j = static_cast<uint32_t>(rng.below(packages * per_package));
      if (repo_of(j) != repo_of(i) && j % kPerFile != 0)
        g.cross_edges.push_back({id, id_of(j), ec::HTTP_CALLS, {}, {}});
    }
  }
  for (uint32_t k = 0; k < 64; ++k) b.names.push_back(fmt::format("handleOrder{}", 1 + rng.below(4998)));
  return b;
}

std::string corpus_dir() {
  if (const char* env = std::getenv("TARV_ANSWERS_BENCH_DIR"); env && *env) return env;
  return "/usr/share/gocode/src";
}

// The real build (range 0), built once; none when the sources are missing.
Build* corpus() {
  static std::unique_ptr<Build> cached;
  static bool tried = false;
  if (tried) return cached.get();
  tried = true;
  auto r = tarv_engine::build::generate_one_inner(corpus_dir(), corpus_dir(), nullptr, {});
  auto* g = std::get_if<tarv_engine::build::GenerateResult>(&r);
  if (!g) return nullptr;
  cached = std::make_unique<Build>();
  cached->graph = std::move(g->graph);
  algo::SplitMix64 rng{7};
  std::vector<std::pair<std::string, std::string>> functions;
  for (const auto& repo : cached->graph.repos)
    for (const auto& [id, kind] : repo.nav.node_kinds) {
      if (kind != nk::FUNCTION) continue;
      auto name = repo.nav.node_names.find(id);
      auto qname = repo.nav.node_qnames.find(id);
      if (name == repo.nav.node_names.end() || qname == repo.nav.node_qnames.end() || name->second.empty()) continue;
      functions.emplace_back(name->second, qname->second);
    }
  std::sort(functions.begin(), functions.end());
  for (int k = 0; k < 64 && !functions.empty(); ++k) {
    const auto& f = functions[rng.below(functions.size())];
    cached->names.push_back(f.first);
    cached->qnames.push_back(f.second);
  }
  if (cached->names.empty()) cached.reset();
  return cached.get();
}

// Range 0 is the real build, any other range a generated one of that size.
Build* build_for(benchmark::State& state) {
  if (state.range(0) == 0) {
    Build* b = corpus();
    if (!b) state.SkipWithError("no sources");
    return b;
  }
  return &build(static_cast<uint32_t>(state.range(0)));
}

void BM_Find(benchmark::State& state, bool fuzzy) {
  Build* built = build_for(state);
  if (!built) return;
  Build& b = *built;
  auto live = tarv_engine::answers::entrypoint_reachable_shared(b.graph);
  tarv_engine::find::FindOptions options;
  options.top_k = 20;
  (void)tarv_engine::find::find_json(b.graph, *live, b.names[0], options);  // the derived indexes
  size_t k = 0;
  for (auto _ : state) {
    // Fuzzy: a lower-cased piece of a name, matched in the lower tiers.
    const std::string& name = b.names[k % b.names.size()];
    std::string query = !fuzzy                ? name
                        : state.range(0) != 0 ? "rder4" + std::to_string(k % 10) + "7"
                                              : tarv_engine::answers::lower_chars(name.substr(1, 5));
    ++k;
    benchmark::DoNotOptimize(tarv_engine::find::find_json(b.graph, *live, query, options));
  }
}

void BM_BlastRadius(benchmark::State& state, tarv_graph::blast::Reach reach) {
  Build* built = build_for(state);
  if (!built) return;
  Build& b = *built;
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

// Arg 0: the Go sources; 1000000: the generated build.
void sizes(benchmark::internal::Benchmark* b) { b->Arg(0)->Arg(1000000)->Unit(benchmark::kMillisecond); }

BENCHMARK_CAPTURE(BM_Find, exact_name, false)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Find, fuzzy, true)->Apply(sizes);
BENCHMARK_CAPTURE(BM_BlastRadius, both, tarv_graph::blast::Reach::Both)->Apply(sizes);
BENCHMARK_CAPTURE(BM_BlastRadius, forward, tarv_graph::blast::Reach::Forward)->Apply(sizes);
BENCHMARK_CAPTURE(BM_BlastRadius, backward, tarv_graph::blast::Reach::Backward)->Apply(sizes);

}  // namespace
