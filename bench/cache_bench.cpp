// The parse stage of a build: how it scales on the worker pool, and what the
// parse cache saves on an unchanged re-run.
//
// - Scaling: routing every file on the pool (BM_ParseStagePool) against the
//   same per-file work one file after another on one thread
//   (BM_ParseStageOneThread). Aim: at least 0.7 x cores times faster.
// - Cache: an unchanged re-run served from the cache (BM_ParseStageWarmCache)
//   against a run that parses everything into an empty cache
//   (BM_ParseStageColdCache). Aim: at least 10 times faster.
// BM_ParseStageWarmCache reports the processor time of all threads per run
// (`cpu_s`). BM_CacheLookup is its decoding alone: every record looked up
// with its file on the pool, as a re-run does, from a heap given back to the
// system first so that the records land on fresh pages as in a new process
// (`cpu_s`, and `records_MB`, the heap the decoded records hold).
// BM_CacheEncode / BM_CacheDecode show what saving and loading the cache
// file cost.
//
// Sources: the walked files of TARV_PARSE_BENCH_DIR, else /usr/share/gocode,
// else the checkout's node_modules, up to TARV_PARSE_BENCH_MB megabytes
// (default 48) of files with a built parser, each at most 256 KiB so that a
// few generated giants do not stand for a whole repository.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "engine/src/pipeline/steps/cache.h"
#include "engine/src/pipeline/steps/extract.h"
#include "engine/src/pipeline/steps/parallel.h"
#include "engine/src/pipeline/steps/route.h"
#include "engine/src/pipeline/steps/walk.h"

namespace {

using namespace tarv_engine;

struct Input {
  std::vector<walk::WalkedFile> files;
  route::ModuleQnames plan;
  route::ParserContexts parsers;
  // Points into this Input: made where it stays, never copied.
  route::ParseContext ctx() const { return route::ParseContext{tarv_core::RepoId::from_canonical("bench"), &parsers}; }
  size_t bytes = 0;
};

const Input& input() {
  static const Input in = [] {
    std::string dir;
    if (const char* env = std::getenv("TARV_PARSE_BENCH_DIR"); env && *env)
      dir = env;
    else if (std::error_code ec; std::filesystem::is_directory("/usr/share/gocode", ec))
      dir = "/usr/share/gocode";
    else
      dir = (tarv_bench::source_dir() / "node_modules").string();
    size_t cap = 48;
    if (const char* env = std::getenv("TARV_PARSE_BENCH_MB"); env && *env) cap = std::strtoul(env, nullptr, 10);
    cap <<= 20;
    Input in;
    auto r = walk::walk_source_files(dir, {});
    for (auto& f : r.files) {
      if (!f.language || !route::parser_for(f.language->word) || f.text().size() > (256u << 10)) continue;
      if (in.bytes >= cap) break;
      in.bytes += f.text().size();
      in.files.push_back(std::move(f));
    }
    in.plan = route::ModuleQnames::plan(in.files);
    in.parsers = route::parser_contexts(in.files);
    return in;
  }();
  return in;
}

// Processor time of every thread of the process so far, in seconds: the
// workers' share of a pooled row, which the benchmark's own figure leaves out.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void counters(benchmark::State& state) {
  state.counters["files"] = static_cast<double>(input().files.size());
  state.counters["MB"] = static_cast<double>(input().bytes) / 1e6;
  state.counters["threads"] = static_cast<double>(parallel::threads());
}

void BM_ParseStageOneThread(benchmark::State& state) {
  const Input& in = input();
  for (auto _ : state) {
    size_t nodes = 0;
    for (const auto& f : in.files) {
      std::string_view lang = f.language->word;
      auto r = extract::parse_one_as(route::parser_for(lang), f.text(), f.path, lang, in.plan.qname_of(f.path), in.ctx());
      if (auto* fp = std::get_if<tarv_code_domain::FileParse>(&r)) nodes += fp->nodes.size();
    }
    benchmark::DoNotOptimize(nodes);
  }
  counters(state);
}

void BM_ParseStagePool(benchmark::State& state) {
  const Input& in = input();
  for (auto _ : state) benchmark::DoNotOptimize(route::route_files(in.files, in.plan, in.ctx(), nullptr));
  counters(state);
}

void BM_ParseStageColdCache(benchmark::State& state) {
  const Input& in = input();
  for (auto _ : state) {
    cache::ParseCache c;
    benchmark::DoNotOptimize(route::route_files(in.files, in.plan, in.ctx(), &c));
  }
  counters(state);
}

const cache::ParseCache& warm_cache() {
  static const cache::ParseCache c = [] {
    cache::ParseCache c;
    route::route_files(input().files, input().plan, input().ctx(), &c);
    return c;
  }();
  return c;
}

void BM_ParseStageWarmCache(benchmark::State& state) {
  const Input& in = input();
  cache::ParseCache c = warm_cache();
  size_t reused = 0;
  const double cpu0 = cpu_seconds();
  for (auto _ : state) {
    auto r = route::route_files(in.files, in.plan, in.ctx(), &c);
    reused = r.stats.reused;
    benchmark::DoNotOptimize(r);
  }
  counters(state);
  state.counters["reused"] = static_cast<double>(reused);
  state.counters["cpu_s"] = (cpu_seconds() - cpu0) / static_cast<double>(state.iterations());
}

void BM_CacheLookup(benchmark::State& state) {
  const Input& in = input();
  const cache::ParseCache& c = warm_cache();
  std::vector<size_t> order(in.files.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  double cpu = 0, heap = 0;
  size_t hits = 0;
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);
    const struct mallinfo2 before = mallinfo2();
    const double cpu0 = cpu_seconds();
    state.ResumeTiming();
    auto parses = parallel::par_map_ordered(order, [&](size_t i) {
      const walk::WalkedFile& f = in.files[i];
      return c.lookup(f.path, f.sum.lo, f.language->word, in.plan.qname_of(f.path), &f.shared);
    });
    state.PauseTiming();
    cpu += cpu_seconds() - cpu0;
    const struct mallinfo2 after = mallinfo2();
    heap = (static_cast<double>(after.uordblks + after.hblkhd) - static_cast<double>(before.uordblks + before.hblkhd)) / 1e6;
    hits = 0;
    for (const auto& p : parses) hits += p ? 1 : 0;
    parses = {};
    state.ResumeTiming();
  }
  counters(state);
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
  state.counters["records_MB"] = heap;
}

void BM_CacheEncode(benchmark::State& state) {
  const cache::ParseCache& c = warm_cache();
  size_t size = 0;
  for (auto _ : state) {
    std::string bytes = c.encode();
    size = bytes.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["file_MB"] = static_cast<double>(size) / 1e6;
}

void BM_CacheDecode(benchmark::State& state) {
  std::string bytes = warm_cache().encode();
  for (auto _ : state) {
    std::string error;
    benchmark::DoNotOptimize(cache::ParseCache::decode(bytes, error));
  }
}

BENCHMARK(BM_ParseStageOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ParseStagePool)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ParseStageColdCache)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ParseStageWarmCache)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CacheLookup)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CacheEncode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_CacheDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace
