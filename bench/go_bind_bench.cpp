// The Go build (package model, imports, calls, mounts, handlers, aliases,
// implicit interfaces) against parsing the same files. The corpus is gin,
// grpc and the libraries they build on, as Debian installs them, taken as
// one repository with its go.mod module table; the binding should cost a
// small fraction of the parse.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/parse_pair.h"
#include "core/src/pool.h"
#include "graph/src/bind/go_build.h"
#include "parsers/code/go/src/parse.h"

namespace {

constexpr std::string_view kRoot = "/usr/share/gocode/src/";

struct GoRepo {
  tarv_bench::Corpus corpus;  // .go files and go.mod files, absolute paths
  tarv_parser_go::GoModules modules;
  std::vector<std::pair<std::string, std::string>> files;  // (relative path, qname) of the .go files
  std::vector<size_t> texts;                               // index into corpus.files
};

std::string qname_of(std::string_view rel) {
  rel = rel.substr(0, rel.rfind('.'));
  std::string out;
  for (char c : rel) {
    if (c == '/') {
      out += "::";
    } else {
      out += c;
    }
  }
  return out;
}

std::unique_ptr<GoRepo> load(const std::vector<std::string>& roots) {
  auto g = std::make_unique<GoRepo>();
  tarv_bench::CorpusSpec spec;
  for (const auto& d : roots) spec.roots.push_back(d);
  spec.suffixes = {".go", "go.mod"};
  spec.max_total_bytes = size_t{256} << 20;
  g->corpus = tarv_bench::collect(spec);
  std::vector<std::pair<std::string_view, std::string_view>> views;
  for (size_t i = 0; i < g->corpus.files.size(); ++i) {
    std::string_view path = g->corpus.files[i].path;
    if (path.starts_with(kRoot)) path.remove_prefix(kRoot.size());
    views.emplace_back(path, g->corpus.files[i].text);
    if (path.ends_with(".go")) {
      g->files.emplace_back(std::string(path), qname_of(path));
      g->texts.push_back(i);
    }
  }
  g->modules = tarv_parser_go::load_modules(views);
  return g;
}

const GoRepo& repo() {
  static const auto r = [] {
    std::vector<std::string> roots;
    for (const char* d : {"github.com/gin-gonic", "github.com/gin-contrib", "google.golang.org/grpc",
                          "google.golang.org/protobuf", "github.com/golang", "github.com/ugorji", "github.com/pelletier",
                          "github.com/mattn", "github.com/leodido", "golang.org/x/net", "golang.org/x/sys",
                          "golang.org/x/crypto", "golang.org/x/oauth2"})
      roots.push_back(std::string(kRoot) + d);
    return load(roots);
  }();
  return *r;
}

// Every Go source the set-up installs, as one repository.
const GoRepo& whole_tree() {
  static const auto r = load({std::string(kRoot)});
  return *r;
}

// The parse records of every file, in file order; on the pool when `pooled`
// (the bind rows only need the records, not the parse's timing).
std::vector<tarv_code_domain::FileParse> parse_all(const GoRepo& r, bool pooled) {
  std::vector<size_t> order(r.files.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  tarv_core::pool::Pool one(1);
  auto parsed = tarv_core::pool::par_map_ordered(pooled ? tarv_core::pool::global() : one, order, [&r](size_t i) {
    const auto& text = r.corpus.files[r.texts[i]].text;
    return tarv_parser_go::parse_file_with_modules(text, r.files[i].first, r.files[i].second, r.modules,
                                                   tarv_core::RepoId{1});
  });
  std::vector<tarv_code_domain::FileParse> out;
  out.reserve(parsed.size());
  for (auto& p : parsed)
    if (auto* fp = std::get_if<tarv_code_domain::FileParse>(&p)) out.push_back(std::move(*fp));
  return out;
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void report(benchmark::State& state, const GoRepo& r) {
  state.counters["files"] = static_cast<double>(r.files.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(r.corpus.bytes));
}

void BM_GoParseRepo(benchmark::State& state) {
  const auto& r = repo();
  if (r.files.empty()) return state.SkipWithError("no Go sources under /usr/share/gocode/src");
  tarv_bench::QuietStderr quiet;
  for (auto _ : state) benchmark::DoNotOptimize(parse_all(r, false).size());
  report(state, r);
}

void bind(benchmark::State& state, const GoRepo& r) {
  if (r.files.empty()) return state.SkipWithError("no Go sources under /usr/share/gocode/src");
  tarv_bench::QuietStderr quiet;
  const auto parsed = parse_all(r, true);
  double cpu = 0;
  std::map<std::string, double> step_ms;  // the build's own steps, summed over the runs
  tarv_bench::bind_loop(state, parsed, [&cpu, &step_ms](auto copy) {
    const double cpu0 = cpu_seconds();
    auto [g, r] = tarv_graph::build::build_go_passes(tarv_core::RepoId{1}, std::move(copy));
    cpu += cpu_seconds() - cpu0;
    for (const auto& [name, ms] : r.step_ms) step_ms[std::string(name)] += ms;
    return std::move(g);
  });
  const auto runs = static_cast<double>(state.iterations());
  state.counters["cpu_s"] = cpu / runs;
  for (const auto& [name, ms] : step_ms) state.counters["ms_" + name] = ms / runs;
  report(state, r);
}

void BM_GoBindRepo(benchmark::State& state) { bind(state, repo()); }

// The whole tree: the size at which the build's serial steps show.
void BM_GoBindTree(benchmark::State& state) { bind(state, whole_tree()); }

}  // namespace

BENCHMARK(BM_GoParseRepo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GoBindRepo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GoBindTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
