// Building the repository graph of a real TypeScript/JavaScript corpus (rxjs,
// the compiler's lib folder, express) from its parses, against parsing the
// same files. BM_GraphBuild / BM_Parse is the binding cost relative to the
// parse; the /2 variants hold the corpus twice (under a second directory), so
// linear growth shows as a doubled time. BM_TsAliasResolve resolves bare
// specifiers through a workspace's generated path aliases (one pattern per
// library): indexed, its time per import stays flat as the patterns grow.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "bench/corpus.h"
#include "engine/src/pipeline/languages/ts_aliases.h"
#include "graph/src/build.h"
#include "parsers/code/typescript/src/parse.h"

namespace {

using tarv_bench::Corpus;
using tarv_code_domain::FileParse;

const tarv_core::RepoId kRepo{1};

struct Input {
  std::string path;   // repository-relative
  std::string qname;  // the path without its extension, "/" as "::"
  const std::string* text;
};

const Corpus& corpus() {
  static const Corpus c = [] {
    const auto nm = tarv_bench::source_dir() / "node_modules";
    tarv_bench::CorpusSpec spec{{nm / "rxjs" / "src", nm / "typescript" / "lib", nm / "express"}, {".ts", ".js"},
                                {".min.js"}};
    spec.max_file_bytes = 512 << 10;
    return tarv_bench::collect(spec);
  }();
  return c;
}

// The corpus `copies` times over, each copy under its own top directory.
std::vector<Input> inputs(int copies) {
  const auto nm = (tarv_bench::source_dir() / "node_modules").string() + "/";
  std::vector<Input> out;
  for (int k = 0; k < copies; ++k) {
    for (const auto& f : corpus().files) {
      std::string rel = "copy" + std::to_string(k) + "/" + f.path.substr(f.path.starts_with(nm) ? nm.size() : 0);
      std::string q = rel.substr(0, rel.rfind('.'));
      std::string qname;
      for (char c : q) {
        if (c == '/') qname += "::";
        else qname += c;
      }
      out.push_back({rel, qname, &f.text});
    }
  }
  return out;
}

class QuietStderr {
 public:
  QuietStderr() : saved_(dup(2)) {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 2);
      close(null);
    }
  }
  ~QuietStderr() {
    if (saved_ >= 0) {
      dup2(saved_, 2);
      close(saved_);
    }
  }

 private:
  int saved_;
};

std::vector<FileParse> parse_all(const std::vector<Input>& in) {
  std::vector<FileParse> out;
  out.reserve(in.size());
  for (const auto& f : in) {
    auto r = tarv_parser_typescript::parse_file(*f.text, f.path, f.qname, kRepo);
    if (auto* fp = std::get_if<FileParse>(&r)) out.push_back(std::move(*fp));
  }
  return out;
}

const std::vector<FileParse>& parses(int copies) {
  static std::map<int, std::unique_ptr<std::vector<FileParse>>> cache;
  auto& slot = cache[copies];
  if (!slot) {
    QuietStderr quiet;
    slot = std::make_unique<std::vector<FileParse>>(parse_all(inputs(copies)));
  }
  return *slot;
}

void report(benchmark::State& state, int copies) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(corpus().bytes) * copies);
  state.counters["files"] = static_cast<double>(corpus().files.size() * copies);
}

void BM_Parse(benchmark::State& state) {
  if (corpus().empty()) return state.SkipWithError("no sources under node_modules: run npm ci");
  const int copies = static_cast<int>(state.range(0));
  auto in = inputs(copies);
  QuietStderr quiet;
  for (auto _ : state) benchmark::DoNotOptimize(parse_all(in).size());
  report(state, copies);
}

void BM_GraphBuild(benchmark::State& state) {
  if (corpus().empty()) return state.SkipWithError("no sources under node_modules: run npm ci");
  const int copies = static_cast<int>(state.range(0));
  const auto& base = parses(copies);
  const tarv_engine::build::lang_build::TsAliasSet aliases;
  tarv_graph::PathResolver resolver = [&](std::string_view importer, std::string_view spec) {
    return tarv_engine::build::lang_build::resolve_ts_source_aliased(importer, spec, aliases);
  };
  QuietStderr quiet;
  size_t edges = 0, unresolved = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<FileParse> copy = base;
    state.ResumeTiming();
    auto g = tarv_graph::build::build_ts_like(kRepo, std::move(copy), resolver, true);
    edges = g.edges.size();
    unresolved = g.unresolved_calls.size();
    state.PauseTiming();
    { auto drop = std::move(g); }
    state.ResumeTiming();
  }
  state.counters["edges"] = static_cast<double>(edges);
  state.counters["unresolved_calls"] = static_cast<double>(unresolved);
  report(state, copies);
}

}  // namespace

// range(0) libraries, each with its own alias, plus a catch-all pattern;
// range(1) says whether the set is indexed (the build indexes it).
void BM_TsAliasResolve(benchmark::State& state) {
  namespace lb = tarv_engine::build::lang_build;
  const int64_t libs = state.range(0);
  lb::TsAliases rec{"", "", ".", {}, "tsconfig.base.json"};
  for (int64_t i = 0; i < libs; ++i)
    rec.pairs.emplace_back(fmt::format("@org/lib{}", i), fmt::format("libs/lib{}/src/index.ts", i));
  std::sort(rec.pairs.begin(), rec.pairs.end());
  rec.pairs.emplace_back("@org/*", "libs/*/src/index.ts");
  lb::TsAliasSet set;
  set.entries.push_back(std::move(rec));
  if (state.range(1)) set.index();
  std::vector<std::string> specs;
  for (int64_t k = 0; k < 1000; ++k)
    specs.push_back(k % 4 == 0 ? std::string("react") : fmt::format("@org/lib{}", (k * 7919) % (libs + 10)));
  for (auto _ : state)
    for (const auto& spec : specs) benchmark::DoNotOptimize(lb::resolve_ts_source_aliased("apps::web::main", spec, set));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(specs.size()));
}

BENCHMARK(BM_Parse)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphBuild)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TsAliasResolve)->ArgsProduct({{10, 1000, 10000}, {0, 1}})->Unit(benchmark::kMicrosecond);
