// The query answers on a generated build of 10^6 nodes, per call once the
// graph and its derived indexes are built:
//   find (an exact short name, and a fuzzy word that only matches in the
//   lower tiers), with the JSON answer; on the Go sources also with a
//   scope
//   blast_radius at depth 4, both ways (the default), forward and backward,
//   with the JSON answer, for the same 16 seeds every run (also on a
//   generated build of 10^5 nodes)
// The build: 10 repositories of packages of 20 files; each file a MODULE and
// 9 FUNCTIONs with a POSITION cell; every function calls two functions, one
// call in ten into a shared library package; a few HTTP cross edges.
// The same calls run on a real build too: the Go sources the set-up
// installs (TARV_ANSWERS_BENCH_DIR overrides), queried by the names and
// qnames of 64 of its functions picked at random.
// The first answer on a freshly loaded graph (a copy of the build, which
// starts without derived indexes): find and pack with the indexes built on
// first use, and with them built on the pool as the Python module does when
// it hands a graph over (the indexes start building, the question is asked
// at once); the whole index build on its own; and each index the first
// find and the other answers read, built alone (`BM_IndexParts`, counters in
// ms).
// The first answer after a load, as Python's `load_from_gmap` serves it (Go
// sources only): the real build's layout written once, then per iteration
// the layout read, the indexes set building and find (resp. pack) asked at
// once. `load_ms` is the read, `first_ms` the question after it.
// The first find, tests_for and resolve on a freshly built graph, with the
// indexes set building as Python's `generate` sets them (Go sources only).
// An unchanged incremental re-run: the graph served from its build snapshot
// and its first indexes made from the file kept beside it (Go sources only).
// The service map and the hubs with their JSON, which read the whole graph
// (Go sources only).
// A pack of 200 and 8,000 candidates on a generated star of functions, and
// its level choice alone over as many hand-made candidates.
// Diagnostic lines go to standard error: run with 2>/dev/null.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "activation/src/algo/splitmix.h"
#include "activation/src/blast_radius.h"
#include "activation/src/profile.h"
#include "bench/gen_graph.h"
#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "engine/src/answers/blast.h"
#include "engine/src/answers/find.h"
#include "engine/src/answers/live.h"
#include "engine/src/answers/locator.h"
#include "engine/src/answers/pack.h"
#include "engine/src/answers/resolve.h"
#include "engine/src/answers/warm.h"
#include "engine/src/history/tests_for.h"
#include "engine/src/pipeline/steps/driver.h"
#include "engine/src/persist/load.h"
#include "engine/src/persist/persist.h"
#include "engine/src/structure/arch.h"
#include "engine/src/structure/hubs.h"
#include "graph/src/edge_index.h"
#include "graph/src/merged.h"

namespace {

namespace algo = tarv_activation::algo;
namespace ec = tarv_code_domain::edge_category;
namespace nk = tarv_code_domain::node_kind;
using tarv_core::NodeId;
using tarv_graph::merged::MergedGraph;

using Build = tarv_bench::CallGraph;

Build make(uint32_t n) { return tarv_bench::make_call_graph(n, {"handleOrder", true}); }
Build& build(uint32_t n) { return tarv_bench::cached<make>(n); }

std::string corpus_dir() {
  if (const char* env = std::getenv("TARV_ANSWERS_BENCH_DIR"); env && *env) return env;
  return "/usr/share/gocode/src";
}

// The real build's labels, roots and parse errors, which a layout of it
// records.
struct CorpusMeta {
  std::map<tarv_core::RepoId, std::string> labels;
  std::map<tarv_core::RepoId, std::string> roots;
  std::vector<std::string> parse_errors;
};
CorpusMeta g_corpus_meta;

// The real build (range 0), built once; none when the sources are missing.
Build* corpus() {
  static std::unique_ptr<Build> cached;
  static bool tried = false;
  if (tried) return cached.get();
  tried = true;
  auto r = tarv_engine::build::generate_one_inner(corpus_dir(), corpus_dir(), nullptr, {});
  auto* g = (r.ok() ? &r.value() : nullptr);
  if (!g) return nullptr;
  cached = std::make_unique<Build>();
  cached->graph = std::move(g->graph);
  g_corpus_meta = CorpusMeta{std::move(g->labels), std::move(g->roots), std::move(g->parse_errors)};
  algo::SplitMix64 rng{7};
  std::vector<std::pair<std::string, std::string>> functions;
  for (const auto& repo : cached->graph.repos)
    for (const auto& [id, kind] : repo.nav.node_kinds) {
      if (kind != nk::FUNCTION) continue;
      auto name = repo.nav.node_names.find(id);
      auto qname = repo.nav.node_qnames.find(id);
      if (name == repo.nav.node_names.end() || qname == repo.nav.node_qnames.end() || name.text().empty()) continue;
      functions.emplace_back(name.text(), qname.text());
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
  tarv_engine::find::build_find_grams(b.graph);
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

// find with a scope (Go sources only): a lower-cased piece of each of the 64
// names, which matches widely in the lower tiers; each match is located and
// tested against the scope before the top_k cut.
void BM_FindScoped(benchmark::State& state) {
  Build* built = build_for(state);
  if (!built) return;
  Build& b = *built;
  auto live = tarv_engine::answers::entrypoint_reachable_shared(b.graph);
  tarv_engine::find::FindOptions options;
  options.top_k = 20;
  options.scope = "google.golang.org";
  (void)tarv_engine::find::find_json(b.graph, *live, b.names[0], options);  // the derived indexes
  tarv_engine::find::build_find_grams(b.graph);
  size_t k = 0;
  for (auto _ : state) {
    const std::string query = tarv_engine::answers::lower_chars(b.names[k++ % b.names.size()].substr(1, 5));
    benchmark::DoNotOptimize(tarv_engine::find::find_json(b.graph, *live, query, options));
  }
}

// `resolve` of a one-frame stack trace naming a file of the graph, asked
// again and again of one graph: what a session pays per call once the
// graph's ranking adjacency is kept.
void BM_Resolve(benchmark::State& state) {
  Build* built = build_for(state);
  if (!built) return;
  Build& b = *built;
  auto live = tarv_engine::answers::entrypoint_reachable_shared(b.graph);
  tarv_engine::answers::Locator locator(b.graph);
  std::vector<std::string> frames;
  for (const std::string& q : b.qnames) {
    auto id = b.graph.qnames_exact(q);
    if (id.empty()) continue;
    tarv_engine::answers::Located at = locator.locate(id.front());
    if (at.file && at.line) frames.push_back(fmt::format("panic\n\t{}:{}\n", *at.file, *at.line));
  }
  if (frames.empty()) return state.SkipWithError("no located function");
  size_t k = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(tarv_engine::answers::resolve_json(b.graph, *live, frames[k++ % frames.size()], "auto",
                                                                 std::nullopt, std::nullopt));
}

constexpr int kBlastSeeds = 16;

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
    auto r = tarv_engine::answers::blast_radius(b.graph, {b.qnames[k++ % kBlastSeeds % b.qnames.size()]}, options);
    rows += r.results.size();
    benchmark::DoNotOptimize(tarv_engine::answers::blast_json(r));
  }
  state.counters["rows"] = benchmark::Counter(static_cast<double>(rows) / static_cast<double>(k));
}

// The radius of a large change, as diff impact asks it: n distinct changed
// functions of the generated build of 10^6 nodes as seeds, depth 1.
void BM_RadiusManySeeds(benchmark::State& state) {
  Build& b = build(1000000);
  const auto n = std::min<size_t>(static_cast<size_t>(state.range(0)), b.functions.size());
  std::vector<std::pair<std::string, tarv_core::NodeId>> seeds;
  for (size_t i = 0; i < n; ++i) seeds.emplace_back("f", b.functions[i]);
  tarv_engine::answers::BlastOptions options;
  options.depth = 1;
  options.top_k = 10;
  (void)tarv_engine::answers::radius(b.graph, {seeds.front()}, {}, options);  // the derived indexes
  for (auto _ : state) benchmark::DoNotOptimize(tarv_engine::answers::radius(b.graph, seeds, {}, options));
  state.counters["seeds"] = static_cast<double>(n);
}

enum class Fresh { Lazy, Warmed };

// One iteration per fresh copy; the copy is made outside the timing.
template <typename Ask>
void first_answer(benchmark::State& state, Fresh fresh, Ask&& ask) {
  Build* built = build_for(state);
  if (!built) return;
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = std::make_unique<MergedGraph>(built->graph);
    state.ResumeTiming();
    {
      std::optional<tarv_engine::answers::IndexWarming> warming;
      if (fresh == Fresh::Warmed) warming.emplace(*copy);
      ask(*copy, *built);
      state.PauseTiming();
    }
    copy.reset();
    state.ResumeTiming();
  }
}

void BM_FirstFind(benchmark::State& state, Fresh fresh) {
  first_answer(state, fresh, [](const MergedGraph& g, const Build& b) {
    auto live = tarv_engine::answers::entrypoint_reachable_shared(g);
    tarv_engine::find::FindOptions options;
    options.top_k = 20;
    benchmark::DoNotOptimize(tarv_engine::find::find_json(g, *live, b.names[1], options));
  });
}

void BM_FirstPack(benchmark::State& state, Fresh fresh) {
  first_answer(state, fresh, [](const MergedGraph& g, const Build& b) {
    benchmark::DoNotOptimize(tarv_engine::pack::pack_json(tarv_engine::pack::pack(g, b.names[1], {})));
  });
}

void BM_BuildIndexes(benchmark::State& state) {
  first_answer(state, Fresh::Lazy, [](const MergedGraph& g, const Build&) { tarv_engine::answers::build_indexes(g); });
}

// Processor time of the whole process so far, every thread's, in ms.
double process_cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

// Each index the answers read, built alone on a fresh copy, one after the
// other: what a question that reads it waits for at most (counters in ms),
// and the processor time it takes over all threads (`<index>_cpu`, in ms;
// steadier than the wall time on a shared machine).
void BM_IndexParts(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Build* built = build_for(state);
  if (!built) return;
  const std::vector<std::pair<const char*, void (*)(const MergedGraph&)>> parts = {
      {"live", [](const MergedGraph& g) { tarv_engine::answers::build_live_set(g); }},
      {"locator", [](const MergedGraph& g) { tarv_engine::answers::build_locator_index(g); }},
      {"find", [](const MergedGraph& g) { tarv_engine::find::build_find_index(g); }},
      {"grams", [](const MergedGraph& g) { tarv_engine::find::build_find_grams(g); }},
      {"names", [](const MergedGraph& g) { (void)g.names_exact(""); }},
      {"qnames", [](const MergedGraph& g) { (void)g.qnames_exact(""); }},
      {"tests", [](const MergedGraph& g) { tarv_engine::tests_for::build_tests_index(g); }},
      {"resolve", [](const MergedGraph& g) { tarv_engine::answers::build_resolve_indexes(g); }},
      {"blast",
       [](const MergedGraph& g) {
         tarv_activation::blast::build_indexes(g, tarv_activation::profile::code_tables());
       }},
      {"by_source", [](const MergedGraph& g) { tarv_graph::edge_index::build_edges_by_source(g); }},
      {"heritage", [](const MergedGraph& g) { tarv_engine::implementors::build_heritage_index(g); }},
      {"degrees",
       [](const MergedGraph& g) {
         // Two candidates make it build the degrees it ranks them by.
         const NodeId pair[2] = {NodeId{1}, NodeId{2}};
         (void)g.pick_primary(pair);
       }},
  };
  std::vector<double> ms(parts.size(), 0.0), cpu(parts.size(), 0.0);
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = std::make_unique<MergedGraph>(built->graph);
    state.ResumeTiming();
    for (size_t i = 0; i < parts.size(); ++i) {
      const auto t0 = Clock::now();
      const double c0 = process_cpu_ms();
      parts[i].second(*copy);
      ms[i] += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      cpu[i] += process_cpu_ms() - c0;
    }
    state.PauseTiming();
    copy.reset();
    state.ResumeTiming();
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    state.counters[parts[i].first] = ms[i] / static_cast<double>(state.iterations());
    state.counters[std::string(parts[i].first) + "_cpu"] = cpu[i] / static_cast<double>(state.iterations());
  }
}

// A layout of the real build in a temporary directory, written once and
// removed at exit; empty when it cannot be written.
std::filesystem::path corpus_layout() {
  namespace fs = std::filesystem;
  struct Dir {
    fs::path path;
    ~Dir() {
      std::error_code ec;
      if (!path.empty()) fs::remove_all(path, ec);
    }
  };
  static Dir dir;
  static bool tried = false;
  if (tried) return dir.path;
  tried = true;
  Build* b = corpus();
  if (!b) return {};
  fs::path at = fs::temp_directory_path() / fmt::format("tarv-answers-bench-{}", ::getpid());
  if (tarv_engine::persist::persist_graph(b->graph, g_corpus_meta.labels, g_corpus_meta.roots,
                                          g_corpus_meta.parse_errors, at, "bench"))
    return {};
  dir.path = at;
  return dir.path;
}

template <typename Ask>
void first_after_load(benchmark::State& state, Ask&& ask) {
  using Clock = std::chrono::steady_clock;
  const std::filesystem::path dir = corpus_layout();
  if (dir.empty()) return state.SkipWithError("no layout of the Go sources");
  const Build& b = *corpus();
  double load_ms = 0, first_ms = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto r = tarv_engine::persist::load_or_rebuild(dir, corpus_dir(), false);
    auto* loaded = std::get_if<tarv_engine::persist::Loaded>(&r);
    if (!loaded || loaded->rebuild_reason) return state.SkipWithError("the layout was not served as it stood");
    const MergedGraph& g = loaded->result.graph;
    const auto t1 = Clock::now();
    {
      tarv_engine::answers::IndexWarming warming(g);
      ask(g, b);
      first_ms += std::chrono::duration<double, std::milli>(Clock::now() - t1).count();
      state.PauseTiming();
    }
    state.ResumeTiming();
    load_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["load_ms"] = load_ms / n;
  state.counters["first_ms"] = first_ms / n;
}

void BM_LoadThenFirstFind(benchmark::State& state) {
  first_after_load(state, [](const MergedGraph& g, const Build& b) {
    auto live = tarv_engine::answers::entrypoint_reachable_shared(g);
    tarv_engine::find::FindOptions options;
    options.top_k = 20;
    benchmark::DoNotOptimize(tarv_engine::find::find_json(g, *live, b.names[1], options));
  });
}

void BM_LoadThenFirstPack(benchmark::State& state) {
  first_after_load(state, [](const MergedGraph& g, const Build& b) {
    benchmark::DoNotOptimize(tarv_engine::pack::pack_json(tarv_engine::pack::pack(g, b.names[1], {})));
  });
}

// A stack trace of six located functions of the build, one frame each.
std::string located_trace(const Build& b) {
  tarv_engine::answers::Locator locator(b.graph);
  std::string trace = "panic: bench\n\ngoroutine 1 [running]:\n";
  int frames = 0;
  for (const std::string& q : b.qnames) {
    auto id = b.graph.qnames_exact(q);
    if (id.empty()) continue;
    tarv_engine::answers::Located at = locator.locate(id.front());
    if (!at.file || !at.line) continue;
    trace += fmt::format("main.f(...)\n\t/src/{}:{} +0x1d\n", *at.file, *at.line);
    if (++frames == 6) break;
  }
  return frames == 0 ? std::string() : trace;
}

// The first `find`, `tests_for` and `resolve` on a freshly built graph, as
// Python's `generate` hands it over: a copy of the build (which starts
// without derived indexes), the first questions' indexes built before the
// graph is handed over (`first_indexes_ms`, part of the build a caller
// waits for), the rest of the answers' indexes then set building in the
// background, then each question asked once, in that order (`find_ms`, `tests_for_ms`,
// `resolve_ms`; aim: 100 ms each), and `resolve` once more
// (`resolve_again_ms`; aim: 50 ms). The row's time is the three first calls.
void BM_FirstAfterBuild(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Build* built = build_for(state);
  if (!built) return;
  const std::string trace = located_trace(*built);
  if (trace.empty()) return state.SkipWithError("no located function");
  auto ms_since = [](Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); };
  std::array<double, 5> sums{};
  for (auto _ : state) {
    auto copy = std::make_unique<MergedGraph>(built->graph);
    const MergedGraph& g = *copy;
    auto more = [&g]() -> std::vector<tarv_engine::answers::IndexTask> {
      return {[&g] { tarv_engine::tests_for::build_tests_index(g); }};
    };
    {
      auto t = Clock::now();
      tarv_engine::answers::build_first_indexes(g, more());
      const double first = ms_since(t);
      tarv_engine::answers::IndexWarming warming(g, more());
      t = Clock::now();
      auto live = tarv_engine::answers::entrypoint_reachable_shared(g);
      tarv_engine::find::FindOptions options;
      benchmark::DoNotOptimize(tarv_engine::find::find_json(g, *live, built->names[1], options));
      const double find = ms_since(t);
      t = Clock::now();
      auto tests = tarv_engine::tests_for::tests_for(g, {built->qnames[1]}, {});
      if (tests) benchmark::DoNotOptimize(tarv_engine::tests_for::tests_for_json(*tests));
      const double tests_for = ms_since(t);
      t = Clock::now();
      benchmark::DoNotOptimize(tarv_engine::answers::resolve_json(g, *live, trace, "auto", std::nullopt, std::nullopt));
      const double resolve = ms_since(t);
      t = Clock::now();
      benchmark::DoNotOptimize(tarv_engine::answers::resolve_json(g, *live, trace, "auto", std::nullopt, std::nullopt));
      const double again = ms_since(t);
      state.SetIterationTime((find + tests_for + resolve) / 1e3);
      const std::array<double, 5> parts = {first, find, tests_for, resolve, again};
      for (size_t i = 0; i < parts.size(); ++i) sums[i] += parts[i];
    }
    copy.reset();
  }
  const char* names[] = {"first_indexes_ms", "find_ms", "tests_for_ms", "resolve_ms", "resolve_again_ms"};
  for (size_t i = 0; i < sums.size(); ++i) state.counters[names[i]] = sums[i] / static_cast<double>(state.iterations());
}

// An unchanged incremental re-run as Python's `generate` serves it (Go
// sources only): a copy of the tree is built incrementally once, with the
// first indexes written beside its build snapshot; then per iteration the
// snapshot serves the graph (`serve_ms`) and the first indexes are made from
// the file kept beside it (`first_indexes_ms`), and, for comparison, built
// anew on a copy of the same graph (`built_ms`). The row's time is the
// serve and the first indexes from the file.
void BM_FirstIndexesServed(benchmark::State& state) {
  namespace fs = std::filesystem;
  using Clock = std::chrono::steady_clock;
  struct Tree {
    fs::path root;
    ~Tree() {
      std::error_code ec;
      if (!root.empty()) fs::remove_all(root.parent_path(), ec);
    }
  };
  static Tree tree;
  if (tree.root.empty()) {
    std::string tmpl = (fs::temp_directory_path() / "tarv-answers-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return state.SkipWithError("no temporary directory");
    tree.root = fs::path(tmpl) / "tree";
    std::error_code ec;
    fs::copy(corpus_dir(), tree.root, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) return state.SkipWithError("the corpus could not be copied");
  }
  auto ms_since = [](Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); };
  auto more = [](const MergedGraph& g) -> std::vector<tarv_engine::answers::IndexTask> {
    return {[&g] { tarv_engine::tests_for::build_tests_index(g); }};
  };
  auto generate = [&]() -> std::optional<tarv_engine::build::GenerateResult> {
    auto r = tarv_engine::build::generate_one_opts(tree.root.string(), true, {});
    if (!r.ok() || !r.value().snapshot) return std::nullopt;
    return std::move(r).value();
  };
  auto kept_of = [](const tarv_engine::build::GenerateResult& r) { return *r.snapshot; };
  {
    auto first = generate();
    if (!first) return state.SkipWithError("the incremental build failed");
    const auto kept = kept_of(*first);
    tarv_engine::answers::build_first_indexes(first->graph, more(first->graph), &kept);
  }
  double serve_ms = 0, first_ms = 0, built_ms = 0;
  for (auto _ : state) {
    auto t = Clock::now();
    auto served = generate();
    if (!served || !served->snapshot->served) return state.SkipWithError("the snapshot did not serve the graph");
    const double serve = ms_since(t);
    const auto kept = kept_of(*served);
    t = Clock::now();
    tarv_engine::answers::build_first_indexes(served->graph, more(served->graph), &kept);
    const double first = ms_since(t);
    state.SetIterationTime((serve + first) / 1e3);
    serve_ms += serve;
    first_ms += first;
    auto copy = std::make_unique<MergedGraph>(served->graph);
    t = Clock::now();
    tarv_engine::answers::build_first_indexes(*copy, more(*copy));
    built_ms += ms_since(t);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["serve_ms"] = serve_ms / n;
  state.counters["first_indexes_ms"] = first_ms / n;
  state.counters["built_ms"] = built_ms / n;
}

// Pack on a graph whose indexes are built.
void BM_Pack(benchmark::State& state) {
  Build* built = build_for(state);
  if (!built) return;
  Build& b = *built;
  (void)tarv_engine::pack::pack(b.graph, b.names[0], {});
  size_t k = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(tarv_engine::pack::pack_json(tarv_engine::pack::pack(b.graph, b.names[k++ % b.names.size()], {})));
}

// pack_ids over many seeds and a large budget (the radius of a change
// packed whole, say) on the real build: n function ids, every seed a
// candidate, many passes of the lowering loop.
void BM_PackManyIds(benchmark::State& state) {
  Build* b = corpus();
  if (!b) return state.SkipWithError("no sources");
  std::vector<tarv_core::NodeId> ids;
  const auto n = static_cast<size_t>(state.range(0));
  for (const auto& repo : b->graph.repos)
    for (const auto& node : repo.nodes)
      if (ids.size() < n && repo.nav.node_kinds.find(node.id) != repo.nav.node_kinds.end() &&
          repo.nav.node_kinds.find(node.id)->second == nk::FUNCTION)
        ids.push_back(node.id);
  tarv_engine::pack::PackOptions options;
  options.budget = static_cast<uint64_t>(state.range(1));
  options.bytes_per_token = 37;
  uint64_t passes = 0;
  for (auto _ : state) {
    auto p = tarv_engine::pack::pack_ids(b->graph, ids, options);
    passes = p.rerenders;
    benchmark::DoNotOptimize(p);
  }
  state.counters["seeds"] = static_cast<double>(ids.size());
  state.counters["rerenders"] = static_cast<double>(passes);
}

// A pack of n candidates: one seed calling n functions of a few lines of
// code each, and a budget that buys every one of them whole, so every
// candidate climbs through all four levels.
void BM_PackCandidates(benchmark::State& state) {
  namespace ct = tarv_code_domain::cell_type;
  const auto n = static_cast<uint32_t>(state.range(0));
  auto g = tarv_bench::empty_merged(1);
  auto& repo = g.repos[0];
  auto code = [](const std::string& name) {
    return tarv_core::Cell{ct::CODE, tarv_core::CellPayload::text("func " + name + "() {\n\treturn " + name +
                                                                   "_value\n}")};
  };
  auto at = [](uint32_t row) {
    return tarv_core::Cell{ct::POSITION, tarv_core::CellPayload::json(
                                             fmt::format(R"({{"file":"svc/a.go","start_line":{},"end_line":{}}})",
                                                         row * 3, row * 3 + 2))};
  };
  const NodeId seed = tarv_bench::add_node(repo, nk::FUNCTION, "main", "svc::main", {}, {code("main"), at(0)});
  for (uint32_t i = 0; i < n; ++i) {
    const std::string name = "f" + std::to_string(i);
    const NodeId f = tarv_bench::add_node(repo, nk::FUNCTION, name, "svc::" + name, {}, {code(name), at(i + 1)});
    repo.edges.push_back(tarv_core::Edge{seed, f, ec::CALLS, tarv_core::Confidence::Strong, {}});
  }
  tarv_engine::pack::PackOptions options;
  options.candidates = n + 1;
  options.budget = 100000000;
  size_t packed = 0;
  for (auto _ : state) {
    auto p = tarv_engine::pack::pack_ids(g, {seed}, options);
    packed = p.nodes.size();
    benchmark::DoNotOptimize(p);
  }
  state.counters["packed"] = static_cast<double>(packed);
}

// The level choice alone over n candidates (five seeds) with mixed costs and
// priorities and a budget that buys about a third of the full texts.
void BM_PackChoose(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  algo::SplitMix64 rng{11};
  std::vector<tarv_engine::pack::Cand> cands(n);
  uint64_t full = 0;
  for (size_t i = 0; i < n; ++i) {
    auto& c = cands[i];
    c.is_seed = i < 5;
    c.priority = c.is_seed ? 2000000000 - (i + 1) : 1 + rng.below(1000000000);
    const uint64_t q = 3 + rng.below(10), o = q + 5 + rng.below(10);
    c.costs = {q, o, std::nullopt, std::nullopt};
    if (rng.below(4) != 0) {
      c.costs[2] = o + 10 + rng.below(40);
      c.costs[3] = *c.costs[2] + rng.below(400);
    }
    full += c.costs[3].value_or(o);
  }
  std::vector<std::optional<tarv_engine::pack::Level>> choice;
  for (auto _ : state) {
    choice.assign(n, std::nullopt);
    tarv_engine::pack::choose(cands, choice, full / 3);
    benchmark::DoNotOptimize(choice);
  }
}

// The structure answers that read the whole graph, with their JSON: the
// service map (which `cycles` also makes) and the hubs.
void BM_ServiceMap(benchmark::State& state) {
  Build* built = build_for(state);
  if (!built) return;
  for (auto _ : state) benchmark::DoNotOptimize(tarv_engine::arch::service_map(built->graph, {}).to_json());
}

void BM_Hubs(benchmark::State& state) {
  Build* built = build_for(state);
  if (!built) return;
  for (auto _ : state)
    benchmark::DoNotOptimize(tarv_engine::hubs::hubs(built->graph, {}, tarv_engine::hubs::HubArgs{}).to_json());
}

// Locating n routes that carry no position of their own (annotation routes
// are placed at their handler): each route's HANDLED_BY edge stands after
// ten calls per route in its graph's edge list.
void BM_LocateHandledRoutes(benchmark::State& state) {
  namespace nk = tarv_code_domain::node_kind;
  namespace ec = tarv_code_domain::edge_category;
  const auto n = static_cast<uint32_t>(state.range(0));
  auto g = tarv_bench::empty_merged(1);
  auto& repo = g.repos[0];
  std::vector<tarv_core::NodeId> routes, handlers;
  for (uint32_t i = 0; i < n; ++i) {
    const std::string q = "GET /r" + std::to_string(i);
    routes.push_back(tarv_bench::add_node(repo, nk::ROUTE, q, q));
    const std::string h = "web::h" + std::to_string(i);
    handlers.push_back(tarv_bench::add_node(
        repo, nk::FUNCTION, h, h, {},
        {tarv_core::Cell{tarv_code_domain::cell_type::POSITION,
                         tarv_core::CellPayload::json("{\"file\":\"web/h.go\",\"start_line\":" + std::to_string(i) +
                                                      ",\"end_line\":" + std::to_string(i) + "}")}}));
  }
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t k = 1; k <= 10; ++k)
      repo.edges.push_back(tarv_core::Edge{handlers[i], handlers[(i + k) % n], ec::CALLS, tarv_core::Confidence::Strong, {}});
  for (uint32_t i = 0; i < n; ++i)
    repo.edges.push_back(tarv_core::Edge{routes[i], handlers[i], ec::HANDLED_BY, tarv_core::Confidence::Strong, {}});
  tarv_engine::answers::Locator warm(g);
  (void)warm.locate(routes.front());
  for (auto _ : state) {
    tarv_engine::answers::Locator locator(g);
    for (tarv_core::NodeId r : routes) benchmark::DoNotOptimize(locator.locate(r));
  }
  state.counters["routes"] = static_cast<double>(n);
}

// Arg 0: the Go sources; 1000000: the generated build.
void sizes(benchmark::internal::Benchmark* b) { b->Arg(0)->Arg(1000000)->Unit(benchmark::kMillisecond); }

BENCHMARK_CAPTURE(BM_Find, exact_name, false)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Find, fuzzy, true)->Apply(sizes);
BENCHMARK(BM_FindScoped)->Arg(0)->Unit(benchmark::kMillisecond);
// Also at 10^5; the ranking runs on the pool, so the processor time counts
// every thread. Every run asks for the same seeds (`kBlastSeeds`
// iterations, one seed each), so runs compare fairly.
void blast_sizes(benchmark::internal::Benchmark* b) {
  b->Arg(0)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
  b->Iterations(kBlastSeeds);
}

BENCHMARK_CAPTURE(BM_BlastRadius, both, tarv_graph::blast::Reach::Both)->Apply(blast_sizes);
BENCHMARK_CAPTURE(BM_BlastRadius, forward, tarv_graph::blast::Reach::Forward)->Apply(blast_sizes);
BENCHMARK_CAPTURE(BM_BlastRadius, backward, tarv_graph::blast::Reach::Backward)->Apply(blast_sizes);
BENCHMARK(BM_Pack)->Apply(sizes);
BENCHMARK(BM_RadiusManySeeds)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PackCandidates)->Arg(200)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackChoose)->Arg(200)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackManyIds)->Args({2000, 100000})->Args({10000, 400000})->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_LocateHandledRoutes)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServiceMap)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hubs)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resolve)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstFind, lazy, Fresh::Lazy)->Apply(sizes)->Iterations(2);
BENCHMARK_CAPTURE(BM_FirstFind, warmed, Fresh::Warmed)->Apply(sizes)->Iterations(2);
BENCHMARK_CAPTURE(BM_FirstPack, lazy, Fresh::Lazy)->Apply(sizes)->Iterations(2);
BENCHMARK_CAPTURE(BM_FirstPack, warmed, Fresh::Warmed)->Apply(sizes)->Iterations(2);
BENCHMARK(BM_BuildIndexes)->Apply(sizes)->Iterations(2);
BENCHMARK(BM_IndexParts)->Apply(sizes)->Iterations(3);
BENCHMARK(BM_FirstAfterBuild)->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FirstIndexesServed)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_LoadThenFirstFind)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_LoadThenFirstPack)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
