// The repository walk against a baseline of `rg --files` over the same tree
// plus reading, on the same worker pool, the files the walk reads: listing
// and reading the same bytes with a fast parallel walker. Aim: the walk
// takes no more than 1.5 times the baseline.
//
// The tree is TARV_WALK_BENCH_DIR, else /usr/share/gocode, else the
// checkout's node_modules.
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "core/src/file_read.h"
#include "engine/src/pipeline/steps/parallel.h"
#include "engine/src/pipeline/steps/walk.h"

namespace {

std::string bench_dir() {
  if (const char* env = std::getenv("TARV_WALK_BENCH_DIR"); env && *env) return env;
  std::error_code ec;
  if (std::filesystem::is_directory("/usr/share/gocode", ec)) return "/usr/share/gocode";
  return (tarv_bench::source_dir() / "node_modules").string();
}

// The files the walk reads, found once.
const std::vector<std::string>& walked_paths() {
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> out;
    auto r = tarv_engine::walk::walk_source_files(bench_dir(), {});
    for (const auto& f : r.files) out.push_back(bench_dir() + "/" + f.path);
    for (const auto& f : r.docs) out.push_back(bench_dir() + "/" + f.path);
    return out;
  }();
  return paths;
}

size_t rg_files(const std::string& dir) {
  std::string cmd = "rg --files '" + dir + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return 0;
  char buf[1 << 16];
  size_t lines = 0, n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
    for (size_t i = 0; i < n; ++i) lines += buf[i] == '\n';
  ::pclose(p);
  return lines;
}

void BM_RgFilesPlusRead(benchmark::State& state) {
  const std::string dir = bench_dir();
  const auto& paths = walked_paths();
  size_t listed = 0, bytes = 0;
  for (auto _ : state) {
    listed = rg_files(dir);
    // The texts are kept, as the walk keeps them.
    auto texts = tarv_engine::parallel::par_map_ordered(paths, [](const std::string& p) {
      return tarv_core::file_read::read_regular_at(AT_FDCWD, p.c_str(), 4 << 20, true).text;
    });
    bytes = 0;
    for (const auto& t : texts) bytes += t.size();
    benchmark::DoNotOptimize(texts);
  }
  state.counters["listed"] = static_cast<double>(listed);
  state.counters["read"] = static_cast<double>(paths.size());
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_WalkSourceFiles(benchmark::State& state) {
  const std::string dir = bench_dir();
  size_t files = 0, bytes = 0;
  for (auto _ : state) {
    auto r = tarv_engine::walk::walk_source_files(dir, {});
    files = r.files.size() + r.docs.size();
    bytes = 0;
    for (const auto& f : r.files) bytes += f.text().size();
    for (const auto& f : r.docs) bytes += f.text().size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["read"] = static_cast<double>(files);
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["threads"] = static_cast<double>(tarv_engine::parallel::threads());
}

// The walk's listing and gating alone: every file is over the size cap, so
// each is only opened and measured.
void BM_WalkListingOnly(benchmark::State& state) {
  const std::string dir = bench_dir();
  tarv_engine::walk::WalkOptions opts;
  opts.max_file_bytes = 0;
  for (auto _ : state) benchmark::DoNotOptimize(tarv_engine::walk::walk_source_files(dir, opts));
}

BENCHMARK(BM_RgFilesPlusRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_WalkSourceFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_WalkListingOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
