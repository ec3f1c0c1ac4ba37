// The Rust build (crate index, use rounds, path and receiver calls, scoped
// bare calls, variant references) against parsing the same files. The
// corpus is every crate Debian installs under /usr/share/cargo/registry,
// taken as one repository with one crate per Cargo.toml; the binding should
// cost a small fraction of the parse.
#include <benchmark/benchmark.h>

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/parse_pair.h"
#include "code-domain/src/repo/project_roots.h"
#include "engine/src/pipeline/steps/extract.h"
#include "engine/src/pipeline/languages/rust_crates.h"
#include "graph/src/bind/rust_paths.h"
#include "parsers/code/rust/src/parse.h"

namespace {

constexpr std::string_view kRoot = "/usr/share/cargo/registry/";

struct RustRepo {
  tarv_bench::Corpus corpus;  // .rs files and Cargo.toml files, absolute paths
  std::vector<tarv_graph::rust_paths::RustCrate> crates;
  std::vector<std::pair<std::string, std::string>> files;  // (relative path, qname) of the .rs files
  std::vector<size_t> texts;                               // index into corpus.files
  size_t rs_bytes = 0;
};

const RustRepo& repo() {
  static const auto r = [] {
    auto g = std::make_unique<RustRepo>();
    tarv_bench::CorpusSpec spec;
    spec.roots.push_back(std::string(kRoot));
    spec.suffixes = {".rs", "Cargo.toml"};
    spec.max_total_bytes = size_t{256} << 20;
    g->corpus = tarv_bench::collect(spec);
    std::vector<std::pair<std::string_view, std::string_view>> views;
    std::vector<tarv_code_domain::project_roots::ProjectRoot> roots;
    for (size_t i = 0; i < g->corpus.files.size(); ++i) {
      std::string_view path = g->corpus.files[i].path;
      if (path.starts_with(kRoot)) path.remove_prefix(kRoot.size());
      const std::string& text = g->corpus.files[i].text;
      if (path.ends_with("Cargo.toml")) {
        size_t slash = path.rfind('/');
        std::string dir(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
        auto name = tarv_code_domain::project_roots::declared_name("Cargo.toml", text);
        roots.push_back({dir, name.value_or(dir), "cargo", std::string(path)});
        continue;
      }
      views.emplace_back(path, text);
      g->files.emplace_back(std::string(path), tarv_engine::extract::path_to_qname(path));
      g->texts.push_back(i);
      g->rs_bytes += text.size();
    }
    g->crates = tarv_engine::build::lang_build::rust_crates(views, roots);
    return g;
  }();
  return *r;
}

std::vector<tarv_code_domain::FileParse> parse_all(const RustRepo& r) {
  std::vector<tarv_code_domain::FileParse> out;
  out.reserve(r.files.size());
  for (size_t i = 0; i < r.files.size(); ++i) {
    const auto& text = r.corpus.files[r.texts[i]].text;
    auto p = tarv_parser_rust::parse_file(text, r.files[i].first, r.files[i].second, tarv_core::RepoId{1});
    if (auto* fp = std::get_if<tarv_code_domain::FileParse>(&p)) out.push_back(std::move(*fp));
  }
  return out;
}

void report(benchmark::State& state, const RustRepo& r) {
  state.counters["files"] = static_cast<double>(r.files.size());
  state.counters["crates"] = static_cast<double>(r.crates.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(r.rs_bytes));
}

void BM_RustParseRepo(benchmark::State& state) {
  const auto& r = repo();
  if (r.files.empty()) return state.SkipWithError("no Rust sources under /usr/share/cargo/registry");
  tarv_bench::QuietStderr quiet;
  for (auto _ : state) benchmark::DoNotOptimize(parse_all(r).size());
  report(state, r);
}

void BM_RustBindRepo(benchmark::State& state) {
  const auto& r = repo();
  if (r.files.empty()) return state.SkipWithError("no Rust sources under /usr/share/cargo/registry");
  tarv_bench::QuietStderr quiet;
  const auto parsed = parse_all(r);
  tarv_bench::bind_loop(state, parsed, [&](auto copy) {
    return tarv_graph::build::build_rust(tarv_core::RepoId{1}, std::move(copy), r.crates);
  });
  report(state, r);
}

}  // namespace

BENCHMARK(BM_RustParseRepo)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_RustBindRepo)->Unit(benchmark::kMillisecond)->Iterations(3);
