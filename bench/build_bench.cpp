// The whole build as a caller sees it (`generate_one_opts`, what Python's
// `generate` runs) against the bare tree-sitter parse of the same source
// files, in one run:
//
// Every row runs on the process-wide pool, which the build's own parallel
// steps use: every core, or TARV_THREADS of them (TARV_THREADS=1 gives the
// one-thread figures).
//
// - BM_BareParse/0: the floor.
// - BM_Cold/0: a build without the parse cache.
//   Aim: at most 1.5 times the bare parse on the same threads.
// - BM_ColdIncremental/0: the first `incremental` build (empty cache, the
//   cache file written).
// - BM_WarmUnchanged/0: an `incremental` re-run over the unchanged tree.
//   Aim: at most 3% of the cold build.
// - BM_WarmEdited/0: an `incremental` re-run after one file was edited.
//   Aim: at most 10% of the cold build.
//
// - BM_SnapshotSave, BM_SnapshotLoad: writing and serving the build snapshot
//   of the cold build alone (the step an unchanged re-run is made of). The
//   load reports its processor time, the peak it adds (`extra_peak_MB`) and
//   the cells of the served graph as the build rows do.
// - BM_Load/0: serving the cold build's layout, current, as Python's
//   `load_from_gmap` does (manifest and staleness checks, hash checks,
//   decoding, CODE spans re-read from the sources). Aim: at most 3% of the
//   cold build. Its peak is reported like a build's, and beside it the
//   row's time over the cold build's and over the bare parse's of the same
//   run (`x_cold`, `x_parse`) when those rows ran; `same` is 1 when the
//   served graph encodes to the same bytes as the built one. The served
//   graph is let go as the build rows let theirs go, handed to be freed off
//   the caller's path (`drop_s`, that handing); the freeing's processor
//   time counts in `cpu_s`. The cells
//   of the served graph are counted as the build rows count theirs.
//
// - BM_Save/0: `save_to_default` of the cold build (the layout and the
//   answers' index written into the tree's default layout directory, which
//   is emptied before each iteration). Aims: at most 0.10 of the cold build
//   (`x_cold`), and the build's peak raised by at most 20%: `extra_peak_MB`
//   is what the save adds to the resident set it starts from (the built
//   graph held), `peak_x_cold` the save's peak over the cold build's. The
//   files of `.tarv/` are reported by kind (`shards_MB`, `index_MB`,
//   `cache_MB`, `snapshot_MB`, with `index_x_src` and `tarv_x_src` over the
//   source bytes). The first save of a graph also builds the answers'
//   indexes its file is written from, which the graph then keeps;
//   `extra_later_MB` is what the later iterations add, the save alone, and
//   `first_x_cold` and `later_x_cold` split `x_cold` the same way.
//   BM_SaveUnchanged/0: the same save over the layout it
//   left, whose shards are recognised as unchanged (`written` counts the
//   shards it replaced: 0).
//   BM_SaveHandedOver/0: the save of the graph Python's `generate` hands
//   over (the first questions' indexes built, the others warming), each
//   iteration the first save of a fresh copy; `extra_peak_MB` and its share
//   of the cold build's peak (`extra_x_cold_peak`; aim: 0.20) are what the
//   save and the warming beside it add.
// - BM_FirstFind/0: the first name search right after such a load, with the
//   answers' indexes building in the background from the moment the graph
//   is handed over. Aim: at most 100 ms. The first search is split into
//   what it waits for, in the order it meets them: the live set
//   (`wait_live_ms`), the locator's index (`wait_locator_ms`), the name
//   index (`wait_names_ms`), then the search itself (`search_ms`). The
//   layout is written with the answers' stored indexes beside it, which the
//   load attaches (`index_MB`, the file's size; `attached` 1 when the loaded
//   graph holds it), so that what the search waits for is made from them.
//
// Every build row reports its phases' wall times (`s_walk`, `s_load` of the
// cache, `s_parse`, ..., `s_passes`, `s_cells` of the side files and declared
// cells, `s_save` of the cache), the release of its result (`drop_s`, part of
// its time: handing it to be freed off the caller's path, as Python does),
// the processor time of all its threads (`cpu_s`, steadier than the wall
// time on a loaded machine, the freeing included), the resident set it started from
// (`base_MB`) and its own peak resident memory (`peak_MB`) and that peak
// over the source bytes (`peak_x_src`; aim: at most 3 for a cold build, and a
// warm re-run no higher than the cold one), the CODE text its graph holds
// (`code_own_MB` in cells of their own, `code_texts_MB` in the shared file
// texts the other cells slice), the POSITION cells of its nodes and the
// EVIDENCE cells of its edges (`pos_cells`, `ev_cells`) with the heap their
// payloads hold of their own (`pos_heap_MB`, `ev_heap_MB`) and the distinct
// templates the spelt ones share (`spelt_tmpl_MB`), and, like BM_Load,
// `x_parse` and `x_cold` when those rows ran first. The peak is reset before
// each row, so the rows may run in any order.
//
// The tree is TARV_BUILD_BENCH_DIR, else the Go sources the set-up installs;
// it is copied once into a temporary directory so that the incremental rows
// can write their cache and edit a file there.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bench/parse_pair.h"
#include "code-domain/src/cell_type.h"
#include "core/src/pool.h"
#include "engine/src/answers/find.h"
#include "engine/src/answers/live.h"
#include "engine/src/answers/stored.h"
#include "engine/src/answers/warm.h"
#include "engine/src/history/tests_for.h"
#include "engine/src/pipeline/steps/build_snapshot.h"
#include "engine/src/pipeline/steps/cache.h"
#include "engine/src/pipeline/steps/driver.h"
#include "engine/src/pipeline/steps/heap_trim.h"
#include "engine/src/pipeline/steps/parallel.h"
#include "engine/src/pipeline/steps/walk.h"
#include "engine/src/persist/load.h"
#include "engine/src/persist/persist.h"
#include "store/src/code_section.h"
#include "store/src/container.h"

namespace {

namespace fs = std::filesystem;
using tarv_engine::build::BuildOutcome;
using tarv_engine::build::GenerateResult;

std::string bench_dir() {
  if (const char* env = std::getenv("TARV_BUILD_BENCH_DIR"); env && *env) return env;
  return "/usr/share/gocode/src";
}

// Peak resident set of the process since the last reset, in bytes.
double peak_rss() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) * 1024.0;
  return 0;
}

// Resident set now, in bytes.
double rss_now() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024.0;
  return 0;
}

// Processor time of every thread of the process so far, in seconds: the
// figure a loaded machine disturbs least.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Starts a new peak at the current resident set, after handing freed heap
// back to the system so that an earlier row's leftovers do not count.
void reset_peak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

// TARV_BUILD_BENCH_VERBOSE=1 keeps the build's own lines (phase timings
// among them) on standard error.
bool verbose() {
  const char* env = std::getenv("TARV_BUILD_BENCH_VERBOSE");
  return env && *env && *env != '0';
}

// The build's parallel steps run on the process-wide pool whatever pool
// calls them, so every row runs there.
size_t threads_of(const benchmark::State&) { return tarv_core::pool::global().size(); }

// The copy of the tree the builds read and the incremental rows write into,
// removed when the process ends.
struct TreeCopy {
  fs::path root;
  TreeCopy() {
    const fs::path from = bench_dir();
    if (!fs::is_directory(from)) return;
    std::string tmpl = (fs::temp_directory_path() / "tarv-build-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return;
    root = fs::path(tmpl) / "tree";
    std::error_code ec;
    fs::copy(from, root, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
      std::fprintf(stderr, "copying %s: %s\n", from.c_str(), ec.message().c_str());
      root.clear();
    }
  }
  ~TreeCopy() {
    if (root.empty()) return;
    std::error_code ec;
    fs::remove_all(root.parent_path(), ec);
  }
  bool ok() const { return !root.empty(); }
};

TreeCopy& tree() {
  static TreeCopy t;
  return t;
}

// The build's source bytes: every walked file's text.
uint64_t source_bytes(const GenerateResult& g) {
  uint64_t n = 0;
  for (const auto& rb : g.repos) n += rb.source_bytes;
  return n;
}

uint64_t g_source_bytes = 0;
// Wall seconds of the bare parse and of the cold build in this run; 0 until they ran.
double g_bare_parse_s = 0;
double g_cold_s = 0;
// Peak resident bytes of the cold build in this run; 0 until it ran.
double g_cold_peak = 0;

// The files the build parses: every walked Go file. Read per row, so that
// no other row's peak holds them.
tarv_bench::Corpus go_files() {
  tarv_bench::Corpus out;
  auto r = tarv_engine::walk::walk_source_files(bench_dir(), {});
  for (auto& f : r.files) {
    if (!f.path.ends_with(".go")) continue;
    out.bytes += f.text().size();
    out.files.push_back({f.path, f.text()});
  }
  return out;
}

using BenchClock = std::chrono::steady_clock;

// The CODE text a built graph holds: bytes of cells that own them, and bytes
// of the distinct file texts that the other cells slice.
struct CodeBytes {
  uint64_t owned = 0;
  uint64_t texts = 0;
  // POSITION cells of nodes and EVIDENCE cells of edges, and the heap bytes
  // their payloads hold of their own.
  uint64_t positions = 0, position_heap = 0;
  uint64_t evidences = 0, evidence_heap = 0;
  uint64_t templates = 0;  // bytes of the distinct templates spelt ones share
};

// The heap a payload holds of its own: its bytes when they are owned and too
// long for the string's inline buffer. Slices and spelt payloads share theirs.
uint64_t own_heap(const tarv_core::CellPayload& p) {
  return p.is_slice() || p.is_spelt() || p.size() < sizeof(std::string) / 2 ? 0 : p.size() + 1;
}

CodeBytes code_bytes(const tarv_graph::merged::MergedGraph& graph) {
  CodeBytes out;
  std::set<const std::string*> texts, templates;
  auto count_template = [&](const tarv_core::CellPayload& p) {
    if (const std::string* t = p.template_text(); t && templates.insert(t).second) out.templates += t->size();
  };
  for (const auto& rg : graph.repos) {
    for (const auto& n : rg.nodes)
      for (const auto& c : n.cells) {
        if (c.cell_type == tarv_code_domain::cell_type::POSITION) {
          ++out.positions;
          out.position_heap += own_heap(c.payload);
          count_template(c.payload);
        }
        if (c.cell_type != tarv_code_domain::cell_type::CODE) continue;
        if (const std::string* t = c.payload.shared_text())
          texts.insert(t);
        else
          out.owned += c.payload.size();
      }
    for (const auto& e : rg.edges)
      for (const auto& c : e.cells)
        if (c.cell_type == tarv_code_domain::cell_type::EVIDENCE) {
          ++out.evidences;
          out.evidence_heap += own_heap(c.payload);
          count_template(c.payload);
        }
  }
  for (const std::string* t : texts) out.texts += t->size();
  return out;
}

// The counters of `code_bytes`.
void count_cells(benchmark::State& state, const CodeBytes& code) {
  state.counters["code_own_MB"] = static_cast<double>(code.owned) / 1e6;
  state.counters["code_texts_MB"] = static_cast<double>(code.texts) / 1e6;
  state.counters["pos_cells"] = static_cast<double>(code.positions);
  state.counters["pos_heap_MB"] = static_cast<double>(code.position_heap) / 1e6;
  state.counters["ev_cells"] = static_cast<double>(code.evidences);
  state.counters["ev_heap_MB"] = static_cast<double>(code.evidence_heap) / 1e6;
  state.counters["spelt_tmpl_MB"] = static_cast<double>(code.templates) / 1e6;
}

double seconds_since(BenchClock::time_point t0) {
  return std::chrono::duration<double>(BenchClock::now() - t0).count();
}

// One whole build timed, its result dropped inside the timing (a caller
// pays for that too), its peak and counts reported, and its time over the
// bare parse's and the cold build's of the same run when those rows ran.
// `before` runs untimed ahead of each build. Returns the mean timed seconds.
double run_build(benchmark::State& state, bool incremental, void (*before)() = nullptr) {
  tarv_core::pool::Pool& pool = tarv_core::pool::global();
  uint64_t nodes = 0, edges = 0;
  CodeBytes code;
  double peak = 0, base = 0, cpu = 0, wall = 0, drop = 0;
  std::map<std::string, double> phases;  // seconds, summed over iterations
  for (auto _ : state) {
    state.PauseTiming();
    if (before) before();
    reset_peak();
    base = rss_now();
    const double cpu0 = cpu_seconds();
    state.ResumeTiming();
    const auto t0 = BenchClock::now();
    {
      std::optional<tarv_bench::QuietStderr> quiet;
      if (!verbose()) quiet.emplace();
      BuildOutcome r = pool.run([&] {
        return tarv_engine::build::generate_one_opts(tree().root.string(), incremental, {});
      });
      if (const GenerateResult* g = r.ok() ? &r.value() : nullptr) {
        nodes = g->node_count;
        edges = g->edge_count;
        // Counted outside the build's time.
        state.PauseTiming();
        const auto c0 = BenchClock::now();
        code = code_bytes(g->graph);
        wall -= seconds_since(c0);
        state.ResumeTiming();
        if (g_source_bytes == 0) g_source_bytes = source_bytes(*g);
        for (const auto& rb : g->repos) {
          phases["s_walk"] += rb.times.walk_ms / 1e3;
          phases["s_load"] += rb.times.cache_load_ms / 1e3;
          phases["s_parse"] += rb.times.parse_ms / 1e3;
          phases["s_consts"] += rb.times.consts_ms / 1e3;
          phases["s_grafts"] += rb.times.grafts_ms / 1e3;
          phases["s_graphs"] += rb.times.graphs_ms / 1e3;
          phases["s_docs"] += rb.times.docs_ms / 1e3;
        }
        phases["s_passes"] += g->passes_ms / 1e3;
        phases["s_cells"] += g->external_cells_ms / 1e3;
        phases["s_save"] += g->cache_save_ms / 1e3;
      } else {
        // A skipped row may not touch its timer again.
        state.SkipWithError(r.error().message.c_str());
        break;
      }
      // Let go as Python lets a graph go: freed off the caller's path.
      const auto d0 = BenchClock::now();
      tarv_engine::build::heap_trim::release_later(std::move(r));
      drop += seconds_since(d0);
    }
    wall += seconds_since(t0);
    state.PauseTiming();
    // The freeing's processor time counts, and the next row starts from the
    // heap it left.
    tarv_engine::build::heap_trim::process_trim().wait_released();
    cpu += cpu_seconds() - cpu0;
    peak = peak_rss();
    state.ResumeTiming();
  }
  const double secs = state.iterations() ? wall / static_cast<double>(state.iterations()) : 0;
  if (g_bare_parse_s > 0) state.counters["x_parse"] = secs / g_bare_parse_s;
  if (g_cold_s > 0) state.counters["x_cold"] = secs / g_cold_s;
  state.counters["threads"] = static_cast<double>(threads_of(state));
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["edges"] = static_cast<double>(edges);
  state.counters["source_MB"] = static_cast<double>(g_source_bytes) / 1e6;
  for (const auto& [name, secs] : phases) state.counters[name] = secs / static_cast<double>(state.iterations());
  state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
  state.counters["drop_s"] = drop / static_cast<double>(state.iterations());
  state.counters["base_MB"] = base / 1e6;
  state.counters["peak_MB"] = peak / 1e6;
  state.counters["peak_x_src"] = g_source_bytes ? peak / static_cast<double>(g_source_bytes) : 0;
  count_cells(state, code);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(g_source_bytes));
  return secs;
}

// Whether an incremental build of this run left the cache in step with the
// tree. A cache copied in with the tree may be another engine build's.
bool g_cache_in_step = false;

void purge_cache() {
  tarv_engine::cache::ParseCache::purge(tree().root.string());
  g_cache_in_step = false;
}

void BM_Cold(benchmark::State& state) {
  if (!tree().ok()) return state.SkipWithError("no sources");
  purge_cache();
  g_cold_s = run_build(state, false);
  g_cold_peak = state.counters["peak_MB"] * 1e6;
}

void BM_ColdIncremental(benchmark::State& state) {
  if (!tree().ok()) return state.SkipWithError("no sources");
  purge_cache();
  run_build(state, true);
  g_cache_in_step = true;
}

// A cache in step with the tree: written by an untimed build unless an
// earlier row left one.
void prime_cache() {
  if (g_cache_in_step) return;
  tarv_bench::QuietStderr quiet;
  (void)tarv_engine::build::generate_one_opts(tree().root.string(), true, {});
  g_cache_in_step = true;
}

void BM_WarmUnchanged(benchmark::State& state) {
  if (!tree().ok()) return state.SkipWithError("no sources");
  prime_cache();
  run_build(state, true);
}

// Appends a function to one Go file the build parses and leaves it edited:
// the cache then holds the edited parse, so each iteration edits again.
void edit_one_file() {
  static const std::string path = [] {
    tarv_bench::Corpus c = go_files();
    return c.empty() ? std::string() : (tree().root / c.files[c.files.size() / 2].path).string();
  }();
  if (path.empty()) return;
  static int round = 0;
  std::ofstream(path, std::ios::app)
      << "\nfunc benchEdited" << ++round << "() int { return " << round << " }\n";
}

void BM_WarmEdited(benchmark::State& state) {
  if (!tree().ok()) return state.SkipWithError("no sources");
  prime_cache();
  run_build(state, true, edit_one_file);
}

void BM_BareParse(benchmark::State& state) {
  const tarv_bench::Corpus c = go_files();
  if (c.empty()) return state.SkipWithError("no sources");
  tarv_core::pool::Pool& pool = tarv_core::pool::global();
  const double cpu0 = cpu_seconds();
  const auto t0 = BenchClock::now();
  for (auto _ : state) {
    auto kids = pool.run([&] {
      return tarv_engine::parallel::par_map_ordered(c.files, [](const auto& f) {
        tarv_ts::Parser p(tarv_ts::Grammar::Go);
        auto tree = p.parse(f.text);
        return tree ? tree->root().child_count() : 0u;
      });
    });
    benchmark::DoNotOptimize(kids);
  }
  g_bare_parse_s = seconds_since(t0) / static_cast<double>(state.iterations());
  state.counters["cpu_s"] = (cpu_seconds() - cpu0) / static_cast<double>(state.iterations());
  state.counters["threads"] = static_cast<double>(threads_of(state));
  tarv_bench::report(state, c);
}

// The cold build of the tree, kept for the snapshot rows.
GenerateResult& built() {
  static GenerateResult g = [] {
    tarv_bench::QuietStderr quiet;
    BuildOutcome r = tarv_engine::build::generate_one_opts(tree().root.string(), false, {});
    return r.ok() ? std::move(r).value() : GenerateResult();
  }();
  return g;
}

namespace snapshot = tarv_engine::build::snapshot;

void BM_SnapshotSave(benchmark::State& state) {
  if (!tree().ok()) return state.SkipWithError("no sources");
  const GenerateResult& g = built();
  tarv_core::pool::Pool& pool = tarv_core::pool::global();
  const snapshot::PartsView view{&g.graph, &g.labels, &g.roots, &g.parse_errors};
  double peak = 0, cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    reset_peak();
    const double cpu0 = cpu_seconds();
    state.ResumeTiming();
    auto err = pool.run([&] { return snapshot::save(tree().root.string(), snapshot::Fingerprint{1, 2}, view); });
    if (err) {
      state.SkipWithError(err->c_str());
      break;
    }
    state.PauseTiming();
    cpu += cpu_seconds() - cpu0;
    peak = std::max(peak, peak_rss() - rss_now());
    state.ResumeTiming();
  }
  state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
  std::error_code ec;
  state.counters["file_MB"] = static_cast<double>(fs::file_size(tree().root / snapshot::kSnapshotRel, ec)) / 1e6;
  state.counters["extra_peak_MB"] = peak / 1e6;
}

void BM_SnapshotLoad(benchmark::State& state) {
  if (!tree().ok()) return state.SkipWithError("no sources");
  tarv_core::pool::Pool& pool = tarv_core::pool::global();
  // The code cells slice the walked texts, as an incremental build's load does.
  const tarv_engine::walk::WalkResult walked = tarv_engine::walk::walk_source_files(tree().root.string(), {});
  const snapshot::FileTexts texts(walked);
  double peak = 0, cpu = 0;
  CodeBytes code;
  for (auto _ : state) {
    state.PauseTiming();
    reset_peak();
    const double base = rss_now();
    const double cpu0 = cpu_seconds();
    state.ResumeTiming();
    auto r = pool.run([&] { return snapshot::load(tree().root.string(), snapshot::Fingerprint{1, 2}, &texts); });
    state.PauseTiming();
    const double counting = cpu_seconds();
    if (auto* why = std::get_if<std::string>(&r)) {
      // Run alone, this row finds no snapshot (BM_SnapshotSave writes it).
      state.SkipWithError(why->c_str());
      break;
    }
    code = code_bytes(std::get<snapshot::Parts>(r).graph);
    cpu -= cpu_seconds() - counting;
    state.ResumeTiming();
    r = std::string();  // the served graph is released inside the timing
    state.PauseTiming();
    cpu += cpu_seconds() - cpu0;
    peak = std::max(peak, peak_rss() - base);
    state.ResumeTiming();
  }
  state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
  state.counters["extra_peak_MB"] = peak / 1e6;
  count_cells(state, code);
}

// The digest of a graph's encoding: one hash per repository graph, then the
// cross edges'; empty when a graph does not encode.
std::vector<std::string> graph_digest(const tarv_graph::merged::MergedGraph& g) {
  namespace cs = tarv_store::code_section;
  std::vector<std::string> out;
  for (const auto& rg : g.repos) {
    auto enc = cs::encode_repo_graph_counted(rg, nullptr);
    if (!enc) return {};
    out.push_back(tarv_store::container::hex_xxhash64(enc->bytes));
  }
  auto cross = cs::encode_cross_edges(g.cross_edges);
  if (!cross) return {};
  out.push_back(tarv_store::container::hex_xxhash64(cross->bytes));
  return out;
}

bool same_graph(const tarv_graph::merged::MergedGraph& a, const tarv_graph::merged::MergedGraph& b) {
  const std::vector<std::string> da = graph_digest(a);
  return !da.empty() && da == graph_digest(b) && a.pass_undo == b.pass_undo;
}

// The cold build's layout, written once into the tree's default layout
// directory, then served as `load_from_gmap` serves it.
// Writes the cold build's layout into the tree's default layout directory
// (once per process); the error text when it cannot.
std::optional<std::string> write_layout() {
  static std::optional<std::optional<std::string>> written;
  if (written) return *written;
  const GenerateResult& g = built();
  const fs::path dir = tarv_engine::persist::default_layout_dir(tree().root);
  tarv_bench::QuietStderr quiet;
  written = tarv_engine::persist::persist_graph(g.graph, g.labels, g.roots, g.parse_errors, dir, "bench");
  return *written;
}

void BM_Load(benchmark::State& state) {
  if (!tree().ok()) return state.SkipWithError("no sources");
  const GenerateResult& g = built();
  const fs::path root = tree().root;
  const fs::path dir = tarv_engine::persist::default_layout_dir(root);
  if (auto err = write_layout()) return state.SkipWithError(err->c_str());
  tarv_core::pool::Pool& pool = tarv_core::pool::global();
  // The served graph is the built one: every repository graph and the cross
  // edges encode to the same bytes (`same` is 1).
  {
    tarv_bench::QuietStderr quiet;
    auto r = pool.run([&] { return tarv_engine::persist::load_or_rebuild(dir, root, false); });
    if (auto* loaded = std::get_if<tarv_engine::persist::Loaded>(&r)) {
      state.counters["same"] = same_graph(loaded->result.graph, g.graph) ? 1 : 0;
      count_cells(state, code_bytes(loaded->result.graph));
    }
  }
  double peak = 0, base = 0, cpu = 0, secs = 0, drop = 0;
  for (auto _ : state) {
    state.PauseTiming();
    reset_peak();
    base = rss_now();
    const double cpu0 = cpu_seconds();
    const auto t0 = BenchClock::now();
    state.ResumeTiming();
    {
      std::optional<tarv_bench::QuietStderr> quiet;
      if (!verbose()) quiet.emplace();
      auto r = pool.run([&] { return tarv_engine::persist::load_or_rebuild(dir, root, false); });
      if (auto* err = std::get_if<tarv_engine::persist::LoadError>(&r)) {
        state.SkipWithError(err->display().c_str());
        break;
      }
      if (std::get<tarv_engine::persist::Loaded>(r).rebuild_reason) {
        state.SkipWithError(std::get<tarv_engine::persist::Loaded>(r).rebuild_reason->c_str());
        break;
      }
      const auto d0 = BenchClock::now();
      // Let go as Python lets a graph go: freed off the caller's path.
      tarv_engine::build::heap_trim::release_later(std::move(std::get<tarv_engine::persist::Loaded>(r).result.graph));
      r = tarv_engine::persist::LoadError{};
      drop += seconds_since(d0);
    }
    state.PauseTiming();
    secs += seconds_since(t0);
    // As for the builds: the freeing's processor time counts, and the next
    // iteration starts from the heap it left.
    tarv_engine::build::heap_trim::process_trim().wait_released();
    cpu += cpu_seconds() - cpu0;
    peak = std::max(peak, peak_rss());
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  // The layout's own files: the shards and the manifest.
  uint64_t layout_bytes = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file(ec) && (e.path().extension() == ".gmap" || e.path().filename() == "manifest.json"))
      layout_bytes += e.file_size(ec);
  state.counters["threads"] = static_cast<double>(threads_of(state));
  state.counters["cpu_s"] = cpu / n;
  state.counters["base_MB"] = base / 1e6;
  // The cold build the layout was written from stays in memory: the load's
  // own peak is what it adds to it.
  state.counters["peak_MB"] = (peak - base) / 1e6;
  state.counters["peak_x_src"] = g_source_bytes ? (peak - base) / static_cast<double>(g_source_bytes) : 0;
  state.counters["layout_MB"] = static_cast<double>(layout_bytes) / 1e6;
  state.counters["drop_s"] = drop / n;
  if (g_cold_s > 0) state.counters["x_cold"] = secs / n / g_cold_s;
  if (g_bare_parse_s > 0) state.counters["x_parse"] = secs / n / g_bare_parse_s;
}

// Bytes of the files of the tree's `.tarv/`, by kind.
void count_tarv_files(benchmark::State& state) {
  const fs::path dir = tarv_engine::persist::default_layout_dir(tree().root);
  uint64_t shards = 0, index = 0, cache = 0, snap = 0, other = 0;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(tree().root / ".tarv", ec)) {
    if (!e.is_regular_file(ec)) continue;
    const uint64_t size = e.file_size(ec);
    const fs::path& p = e.path();
    if (p.extension() == ".gmap")
      shards += size;
    else if (p == dir / tarv_engine::answers::stored::kStoredFile)
      index += size;
    else if (p == tree().root / tarv_engine::cache::kCacheRel)
      cache += size;
    else if (p == tree().root / snapshot::kSnapshotRel)
      snap += size;
    else
      other += size;
  }
  state.counters["shards_MB"] = static_cast<double>(shards) / 1e6;
  state.counters["index_MB"] = static_cast<double>(index) / 1e6;
  state.counters["cache_MB"] = static_cast<double>(cache) / 1e6;
  state.counters["snapshot_MB"] = static_cast<double>(snap) / 1e6;
  state.counters["other_KB"] = static_cast<double>(other) / 1e3;
  if (g_source_bytes) {
    const double src = static_cast<double>(g_source_bytes);
    state.counters["index_x_src"] = static_cast<double>(index) / src;
    state.counters["tarv_x_src"] = static_cast<double>(shards + index + cache + snap + other) / src;
  }
}

// The cold build saved as `save_to_default` saves it, timed with its peak;
// `fresh` empties the layout directory before each iteration.
void run_save(benchmark::State& state, bool fresh) {
  if (!tree().ok()) return state.SkipWithError("no sources");
  const GenerateResult& g = built();
  const fs::path dir = tarv_engine::persist::default_layout_dir(tree().root);
  if (!fresh)
    if (auto err = write_layout()) return state.SkipWithError(err->c_str());
  tarv_core::pool::Pool& pool = tarv_core::pool::global();
  double peak = 0, extra = 0, extra_later = 0, cpu = 0, secs = 0, first_secs = 0;
  size_t written = 0, round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (fresh) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ".gmap" || e.path().filename() == "manifest.json" ||
            e.path().filename() == tarv_engine::answers::stored::kStoredFile)
          fs::remove(e.path(), ec);
    }
    std::map<fs::path, fs::file_time_type> times;
    {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ".gmap") times[e.path()] = e.last_write_time(ec);
    }
    reset_peak();
    const double base = rss_now();
    const double cpu0 = cpu_seconds();
    const auto t0 = BenchClock::now();
    state.ResumeTiming();
    {
      std::optional<tarv_bench::QuietStderr> quiet;
      if (!verbose()) quiet.emplace();
      auto err = pool.run([&] {
        return tarv_engine::persist::persist_graph(g.graph, g.labels, g.roots, g.parse_errors, dir, "bench");
      });
      if (err) {
        state.SkipWithError(err->c_str());
        break;
      }
    }
    state.PauseTiming();
    const double took = seconds_since(t0);
    secs += took;
    if (round == 0) first_secs = took;
    cpu += cpu_seconds() - cpu0;
    const double p = peak_rss();
    peak = std::max(peak, p);
    extra = std::max(extra, p - base);
    if (round++ > 0) extra_later = std::max(extra_later, p - base);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
      if (e.path().extension() == ".gmap") {
        auto it = times.find(e.path());
        written += it == times.end() || it->second != e.last_write_time(ec);
      }
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["threads"] = static_cast<double>(threads_of(state));
  state.counters["cpu_s"] = cpu / n;
  state.counters["extra_peak_MB"] = extra / 1e6;
  state.counters["extra_later_MB"] = extra_later / 1e6;
  state.counters["peak_MB"] = peak / 1e6;
  if (g_cold_peak > 0) state.counters["peak_x_cold"] = peak / g_cold_peak;
  if (g_cold_s > 0) {
    state.counters["x_cold"] = secs / n / g_cold_s;
    state.counters["first_x_cold"] = first_secs / g_cold_s;
    if (n > 1) state.counters["later_x_cold"] = (secs - first_secs) / (n - 1) / g_cold_s;
  }
  state.counters["written"] = static_cast<double>(written) / n;
  count_tarv_files(state);
}

void BM_Save(benchmark::State& state) { run_save(state, true); }
void BM_SaveUnchanged(benchmark::State& state) { run_save(state, false); }

// The cold build saved as Python's `save_to_default` saves the graph
// `generate` handed over: a copy of the build (which starts without derived
// indexes) with the first questions' indexes built and the others warming
// in the background, saved at once, the warming kept waiting meanwhile.
// Each iteration is the first save of its copy.
void BM_SaveHandedOver(benchmark::State& state) {
  if (!tree().ok()) return state.SkipWithError("no sources");
  const GenerateResult& g = built();
  const fs::path dir = tarv_engine::persist::default_layout_dir(tree().root);
  tarv_core::pool::Pool& pool = tarv_core::pool::global();
  double extra = 0, cpu = 0, secs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(dir, ec);
    auto copy = std::make_unique<tarv_graph::merged::MergedGraph>(g.graph);
    const tarv_graph::merged::MergedGraph& graph = *copy;
    auto more = [&graph]() -> std::vector<tarv_engine::answers::IndexTask> {
      return {[&graph] { tarv_engine::tests_for::build_tests_index(graph); }};
    };
    std::optional<tarv_bench::QuietStderr> quiet;
    if (!verbose()) quiet.emplace();
    pool.run([&] { tarv_engine::answers::build_first_indexes(graph, more()); });
    // The peak is reset before the warming starts, which `generate` does
    // inside its own foreground call: the save's call is then taken right
    // after that one ends, as a `save_to_default` called at once takes it,
    // and not once the reset has given the warming a head start.
    reset_peak();
    const double base = rss_now();
    const double cpu0 = cpu_seconds();
    const auto t0 = BenchClock::now();
    state.ResumeTiming();
    std::unique_ptr<tarv_engine::answers::IndexWarming> warming;
    {
      const tarv_engine::answers::ForegroundCall generating;
      warming = std::make_unique<tarv_engine::answers::IndexWarming>(graph, more());
    }
    std::optional<std::string> err;
    {
      const tarv_engine::answers::ForegroundCall foreground;
      err = pool.run([&] {
        return tarv_engine::persist::persist_graph(graph, g.labels, g.roots, g.parse_errors, dir, "bench");
      });
    }
    state.PauseTiming();
    secs += seconds_since(t0);
    cpu += cpu_seconds() - cpu0;
    extra = std::max(extra, peak_rss() - base);
    warming.reset();
    copy.reset();
    state.ResumeTiming();
    if (err) {
      state.SkipWithError(err->c_str());
      break;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["threads"] = static_cast<double>(threads_of(state));
  state.counters["cpu_s"] = cpu / n;
  state.counters["extra_peak_MB"] = extra / 1e6;
  if (g_cold_peak > 0) state.counters["extra_x_cold_peak"] = extra / g_cold_peak;
  if (g_cold_s > 0) state.counters["x_cold"] = secs / n / g_cold_s;
}

// BM_FirstFind/0: the first `find` after a load, as a Python session meets
// it: the layout served as `load_from_gmap` serves it, the graph moved into
// the holder that keeps it, the answers' indexes started in the background
// from there, then at once one name search with its live flags. The row's
// time is that first search's; `load_s` is the load before it and
// `second_ms` a second search right after (aim for the first: 100 ms).
void BM_FirstFind(benchmark::State& state) {
  if (!tree().ok()) return state.SkipWithError("no sources");
  const fs::path root = tree().root;
  const fs::path dir = tarv_engine::persist::default_layout_dir(root);
  if (auto err = write_layout()) return state.SkipWithError(err->c_str());
  tarv_core::pool::Pool& pool = tarv_core::pool::global();
  tarv_engine::find::FindOptions options;
  options.top_k = 10;
  double load = 0, first = 0, second = 0, cpu = 0, attached = 0;
  std::array<double, 4> waits{};
  for (auto _ : state) {
    std::optional<tarv_bench::QuietStderr> quiet;
    if (!verbose()) quiet.emplace();
    const auto t0 = BenchClock::now();
    auto r = pool.run([&] { return tarv_engine::persist::load_or_rebuild(dir, root, false); });
    auto* loaded = std::get_if<tarv_engine::persist::Loaded>(&r);
    if (!loaded || loaded->rebuild_reason) {
      state.SkipWithError("the layout is not served as it is");
      break;
    }
    auto graph = std::make_unique<tarv_graph::merged::MergedGraph>(std::move(loaded->result.graph));
    attached += tarv_engine::answers::stored::section(*graph, tarv_engine::answers::stored::kLiveSection) ? 1 : 0;
    auto warming = std::make_unique<tarv_engine::answers::IndexWarming>(*graph);
    load += seconds_since(t0);
    const double cpu0 = cpu_seconds();
    // The first search's waits, each index asked for as the search asks
    // for it; a second ask of a built index returns it at once.
    std::array<double, 4> parts{};
    auto search = [&](std::string_view query) {
      const auto t = BenchClock::now();
      auto live = tarv_engine::answers::entrypoint_reachable_shared(*graph);
      parts[0] = seconds_since(t);
      tarv_engine::answers::build_locator_index(*graph);
      parts[1] = seconds_since(t);
      tarv_engine::find::build_find_index(*graph);
      parts[2] = seconds_since(t);
      benchmark::DoNotOptimize(tarv_engine::find::find_json(*graph, *live, query, options));
      parts[3] = seconds_since(t);
      return parts[3];
    };
    const double s1 = search("ServeHTTP");
    for (size_t i = 0; i < waits.size(); ++i) waits[i] += parts[i] - (i == 0 ? 0.0 : parts[i - 1]);
    cpu += cpu_seconds() - cpu0;
    second += search("NewRouter");
    first += s1;
    state.SetIterationTime(s1);
    warming.reset();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["threads"] = static_cast<double>(threads_of(state));
  state.counters["load_s"] = load / n;
  state.counters["cpu_s"] = cpu / n;
  state.counters["first_ms"] = first / n * 1e3;
  state.counters["second_ms"] = second / n * 1e3;
  state.counters["attached"] = attached / n;
  std::error_code ec;
  const auto index_bytes = fs::file_size(dir / tarv_engine::answers::stored::kStoredFile, ec);
  state.counters["index_MB"] = ec ? 0.0 : static_cast<double>(index_bytes) / 1e6;
  const char* wait_names[] = {"wait_live_ms", "wait_locator_ms", "wait_names_ms", "search_ms"};
  for (size_t i = 0; i < waits.size(); ++i) state.counters[wait_names[i]] = waits[i] / n * 1e3;
}

BENCHMARK(BM_BareParse)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Cold)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ColdIncremental)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_WarmUnchanged)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WarmEdited)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SnapshotSave)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SnapshotLoad)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Save)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SaveHandedOver)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SaveUnchanged)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Load)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FirstFind)->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
