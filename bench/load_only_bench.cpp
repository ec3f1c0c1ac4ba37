// Serving a layout alone, as Python's `load_from_gmap` serves it, without
// the cold build the build bench makes first: a short run to profile under
// perf or callgrind.
//
// LOAD_BENCH_TREE names a tree (a copy of the Go sources, say) whose default
// layout is served; a layout that is missing or was written by another
// engine build is rebuilt and written into the tree first. BM_LoadOnly times
// the load and the handing of its graph to be freed off the caller's path;
// the freeing itself is waited for untimed. LOAD_BENCH_ONE=1 runs one
// iteration instead of ten. LOAD_BENCH_TRIM=1 hands the heap's free pages
// back before each iteration, as the build bench's load row does, so that
// the load meets the page faults a fresh process meets.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <utility>
#include <variant>

#include "core/src/pool.h"
#include "engine/src/persist/load.h"
#include "engine/src/persist/persist.h"
#include "engine/src/pipeline/steps/heap_trim.h"

namespace {

namespace fs = std::filesystem;
using tarv_engine::persist::Loaded;
using tarv_engine::persist::LoadError;

void BM_LoadOnly(benchmark::State& state) {
  const char* env = std::getenv("LOAD_BENCH_TREE");
  if (!env || !*env) return state.SkipWithError("LOAD_BENCH_TREE names no tree");
  const fs::path root = env;
  const fs::path dir = tarv_engine::persist::default_layout_dir(root);
  tarv_core::pool::Pool& pool = tarv_core::pool::global();
  {
    auto r = pool.run([&] { return tarv_engine::persist::load_or_rebuild(dir, root, true); });
    if (auto* err = std::get_if<LoadError>(&r)) return state.SkipWithError(err->display().c_str());
  }
  const bool trim = std::getenv("LOAD_BENCH_TRIM") != nullptr;
  for (auto _ : state) {
    state.PauseTiming();
    if (trim) malloc_trim(0);
    state.ResumeTiming();
    auto r = pool.run([&] { return tarv_engine::persist::load_or_rebuild(dir, root, false); });
    if (auto* err = std::get_if<LoadError>(&r)) return state.SkipWithError(err->display().c_str());
    if (std::get<Loaded>(r).rebuild_reason) return state.SkipWithError(std::get<Loaded>(r).rebuild_reason->c_str());
    tarv_engine::build::heap_trim::release_later(std::move(std::get<Loaded>(r).result.graph));
    r = LoadError{};
    state.PauseTiming();
    tarv_engine::build::heap_trim::process_trim().wait_released();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_LoadOnly)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(std::getenv("LOAD_BENCH_ONE") ? 1 : 10);

}  // namespace
