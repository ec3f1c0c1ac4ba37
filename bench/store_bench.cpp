// Saving and loading a layout of the Go corpus against its cold build.
// BM_ColdBuild walks and parses the corpus and merges the parses into one
// repository graph; BM_Save writes that graph as a layout into an empty
// directory; BM_Load reads it back (hash checks, decoding, re-reading the
// CODE spans from the sources). The layout's size on disk is reported
// beside the corpus's source bytes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "bench/parse_pair.h"
#include "engine/src/pipeline/steps/driver.h"
#include "graph/src/build.h"
#include "store/src/layout.h"
#include "store/src/staleness.h"

namespace {

namespace fs = std::filesystem;

const char* const kCorpus = "/usr/share/gocode/src";

struct Built {
  tarv_store::layout::MergedGraph graph;
  tarv_store::layout::LayoutMeta meta;
  uint64_t source_bytes = 0;
  bool ok = false;
};

// One cold build: walk, parse, merge.
Built cold_build() {
  Built b;
  // The parse records are merged again below, so the build must keep them.
  tarv_engine::build::BuildOptions options;
  options.keep_parses = true;
  auto out = tarv_engine::build::generate_one_opts(kCorpus, false, options);
  auto* r = (out.ok() ? &out.value() : nullptr);
  if (!r || r->repos.empty()) return b;
  auto& repo = r->repos.front();
  std::vector<tarv_code_domain::FileParse> parses;
  parses.reserve(repo.parses.size());
  for (auto& p : repo.parses) parses.push_back(std::move(p.parse));
  for (const auto& f : repo.walk.files)
    if (f.language) b.source_bytes += f.text().size();
  tarv_graph::build::Merged m = tarv_graph::build::merge_parses(repo.repo, std::move(parses));
  tarv_graph::build::build_symbol_table(m.graph);
  m.graph.unresolved_calls = tarv_code_domain::SiteList(m.calls);
  m.graph.unresolved_refs = std::move(m.refs);
  b.graph.repos.push_back(std::move(m.graph));
  b.meta.parse_errors = r->parse_errors;
  b.ok = true;
  return b;
}

const Built& built() {
  static const std::unique_ptr<Built> b = [] {
    tarv_bench::QuietStderr quiet;
    return std::make_unique<Built>(cold_build());
  }();
  return *b;
}

fs::path layout_dir() {
  static const fs::path dir = fs::temp_directory_path() / ("tarv-store-bench-" + std::to_string(getpid()));
  return dir;
}

tarv_store::layout::LayoutMeta meta_for(const fs::path& dir) {
  tarv_store::layout::LayoutMeta meta = built().meta;
  meta.repos.push_back({built().graph.repos.front().repo, "gocode", fs::relative(kCorpus, dir).string(), std::nullopt});
  return meta;
}

uint64_t dir_bytes(const fs::path& dir) {
  uint64_t n = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) n += e.file_size();
  return n;
}

void BM_ColdBuild(benchmark::State& state) {
  if (!fs::is_directory(kCorpus)) return state.SkipWithError("no Go sources under /usr/share/gocode/src");
  tarv_bench::QuietStderr quiet;
  for (auto _ : state) {
    Built b = cold_build();
    benchmark::DoNotOptimize(b.ok);
    state.PauseTiming();
    { auto drop = std::move(b); }
    state.ResumeTiming();
  }
}

void BM_Save(benchmark::State& state) {
  if (!built().ok) return state.SkipWithError("the Go corpus did not build");
  const fs::path dir = layout_dir();
  const auto meta = meta_for(dir);
  std::optional<tarv_bench::QuietStderr> quiet;
  if (!std::getenv("STORE_BENCH_LINES")) quiet.emplace();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir);
    fs::create_directories(dir);
    state.ResumeTiming();
    auto m = tarv_store::layout::write_merged_sharded_meta(built().graph, meta, dir);
    if (!m.ok()) return state.SkipWithError(m.error().display().c_str());
  }
  const uint64_t layout = dir_bytes(dir);
  state.counters["layout_bytes"] = static_cast<double>(layout);
  state.counters["source_bytes"] = static_cast<double>(built().source_bytes);
  state.counters["size_ratio"] = static_cast<double>(layout) / static_cast<double>(built().source_bytes);
  state.counters["nodes"] = static_cast<double>(built().graph.repos.front().nodes.size());
  state.counters["edges"] = static_cast<double>(built().graph.repos.front().edges.size());
}

void BM_Load(benchmark::State& state) {
  if (!built().ok) return state.SkipWithError("the Go corpus did not build");
  const fs::path dir = layout_dir();
  {
    tarv_bench::QuietStderr quiet;
    fs::remove_all(dir);
    if (!tarv_store::layout::write_merged_sharded_meta(built().graph, meta_for(dir), dir).ok())
      return state.SkipWithError("could not write the layout");
  }
  tarv_bench::QuietStderr quiet;
  size_t nodes = 0;
  for (auto _ : state) {
    auto r = tarv_store::layout::read_merged_sharded_meta(dir);
    if (!r.ok()) return state.SkipWithError(r.error().display().c_str());
    nodes = r->first.repos.front().nodes.size();
    state.PauseTiming();
    { auto drop = std::move(r); }
    state.ResumeTiming();
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  fs::remove_all(dir);
}

double cpu_seconds() {
  struct rusage u {};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// The load's staleness scan alone: every directory and source file of the
// corpus compared with a manifest time that none is newer than (the whole
// tree is read, as for a current layout). `cpu_s` is the processor time of
// all threads per scan.
void BM_StaleScan(benchmark::State& state) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  now.tv_sec += 3600;
  const fs::path dir = fs::path(kCorpus) / ".tarv" / "graph";
  bool stale = false;
  const double cpu0 = cpu_seconds();
  for (auto _ : state) stale = tarv_store::layout::scan_for_newer(kCorpus, dir, now) || stale;
  state.counters["cpu_s"] = (cpu_seconds() - cpu0) / static_cast<double>(state.iterations());
  state.counters["stale"] = stale ? 1 : 0;
}

}  // namespace

BENCHMARK(BM_StaleScan)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ColdBuild)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->Iterations(3);
