// The Go build (package model, imports, calls, mounts, handlers, aliases,
// implicit interfaces) against parsing the same files. The corpus is gin,
// grpc and the libraries they build on, as Debian installs them, taken as
// one repository with its go.mod module table; the binding should cost a
// small fraction of the parse.
#include <benchmark/benchmark.h>

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/parse_pair.h"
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

const GoRepo& repo() {
  static const auto r = [] {
    auto g = std::make_unique<GoRepo>();
    tarv_bench::CorpusSpec spec;
    for (const char* d : {"github.com/gin-gonic", "github.com/gin-contrib", "google.golang.org/grpc",
                          "google.golang.org/protobuf", "github.com/golang", "github.com/ugorji", "github.com/pelletier",
                          "github.com/mattn", "github.com/leodido", "golang.org/x/net", "golang.org/x/sys",
                          "golang.org/x/crypto", "golang.org/x/oauth2"})
      spec.roots.push_back(std::string(kRoot) + d);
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
  }();
  return *r;
}

std::vector<tarv_code_domain::FileParse> parse_all(const GoRepo& r) {
  std::vector<tarv_code_domain::FileParse> out;
  out.reserve(r.files.size());
  for (size_t i = 0; i < r.files.size(); ++i) {
    const auto& text = r.corpus.files[r.texts[i]].text;
    auto p = tarv_parser_go::parse_file_with_modules(text, r.files[i].first, r.files[i].second, r.modules,
                                                     tarv_core::RepoId{1});
    if (auto* fp = std::get_if<tarv_code_domain::FileParse>(&p)) out.push_back(std::move(*fp));
  }
  return out;
}

void report(benchmark::State& state, const GoRepo& r) {
  state.counters["files"] = static_cast<double>(r.files.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(r.corpus.bytes));
}

void BM_GoParseRepo(benchmark::State& state) {
  const auto& r = repo();
  if (r.files.empty()) return state.SkipWithError("no Go sources under /usr/share/gocode/src");
  tarv_bench::QuietStderr quiet;
  for (auto _ : state) benchmark::DoNotOptimize(parse_all(r).size());
  report(state, r);
}

void BM_GoBindRepo(benchmark::State& state) {
  const auto& r = repo();
  if (r.files.empty()) return state.SkipWithError("no Go sources under /usr/share/gocode/src");
  tarv_bench::QuietStderr quiet;
  const auto parsed = parse_all(r);
  tarv_bench::bind_loop(state, parsed,
                        [](auto copy) { return tarv_graph::build::build_go(tarv_core::RepoId{1}, std::move(copy)); });
  report(state, r);
}

}  // namespace

BENCHMARK(BM_GoParseRepo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GoBindRepo)->Unit(benchmark::kMillisecond);
