// The Scala, Clojure and Elixir parsers against bare tree-sitter parsing of
// the same files. Clojure: the .clj sources inside Debian's Clojure library
// jars, unpacked once into a temporary directory. Elixir: the library
// sources of an installed Elixir when it ships them, else the parser tests'
// Phoenix fixture app. Scala has no installed corpus: the parser tests'
// multi-file fixture app stands in.
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "bench/parse_pair.h"
#include "parsers/code/clojure/src/parse.h"
#include "parsers/code/elixir/src/parse.h"
#include "parsers/code/scala/src/parse.h"

namespace {

namespace fs = std::filesystem;

const tarv_bench::Corpus& scala_files() {
  static const auto c = std::make_unique<tarv_bench::Corpus>(tarv_bench::collect(
      {{tarv_bench::source_dir() / "parsers" / "code" / "scala" / "tests" / "fixtures"}, {".scala"}, {}}));
  return *c;
}

// Every .clj entry of the Clojure jars Debian installs.
fs::path unpack_clojure_jars() {
  fs::path into = fs::temp_directory_path() / ("tarv-clj-bench-" + std::to_string(getpid()));
  std::error_code ec;
  fs::create_directories(into, ec);
  int n = 0;
  for (const auto& e : fs::directory_iterator("/usr/share/java", ec)) {
    std::string name = e.path().filename().string();
    bool clojure_lib = name.starts_with("clojure-") || name.starts_with("clj-") || name.starts_with("ring-");
    if (!clojure_lib || e.path().extension() != ".jar" || fs::is_symlink(e.path(), ec)) continue;
    fs::path dir = into / std::to_string(n++);
    std::string cmd = "unzip -qq -o '" + e.path().string() + "' '*.clj' -d '" + dir.string() + "' >/dev/null 2>&1";
    (void)std::system(cmd.c_str());
  }
  return into;
}

const tarv_bench::Corpus& clojure_files() {
  static const auto c = [] {
    fs::path dir = unpack_clojure_jars();
    auto corpus = std::make_unique<tarv_bench::Corpus>(tarv_bench::collect({{dir}, {".clj"}, {}}));
    std::error_code ec;
    fs::remove_all(dir, ec);
    return corpus;
  }();
  return *c;
}

const tarv_bench::Corpus& elixir_files() {
  static const auto c = [] {
    auto corpus = std::make_unique<tarv_bench::Corpus>(
        tarv_bench::collect({{"/usr/lib/elixir", "/usr/share/elixir"}, {".ex", ".exs"}, {}}));
    if (corpus->empty())
      *corpus = tarv_bench::collect(
          {{tarv_bench::source_dir() / "parsers" / "code" / "elixir" / "tests" / "fixtures"}, {".ex"}, {}});
    return corpus;
  }();
  return *c;
}

using tarv_bench::bare_parse;
using tarv_bench::entry_parse;

// A router-like file of `range(0)` lines whose route and scope words have
// no string after them on their line and no ` do` after them at all, a
// string only at the end: the route scan must cost the file's length, not
// lines times the distance to what it looks for.
void BM_ElixirRouteWordsWithoutStrings(benchmark::State& s) {
  std::string src = "defmodule M do\n";
  for (int64_t i = 0; i < s.range(0); ++i) src += "  get conn, scope opts, x\n";
  src += "  @tail \"end\"\nend\n";
  tarv_bench::QuietStderr quiet;
  for (auto _ : s) {
    auto r = tarv_parser_elixir::parse_file(src, "lib/m.ex", "lib::m", tarv_core::RepoId{1});
    benchmark::DoNotOptimize(r.index());
  }
}

void BM_ScalaBareParse(benchmark::State& s) { bare_parse(s, scala_files(), tarv_ts::Grammar::Scala); }
void BM_ScalaParseFile(benchmark::State& s) { entry_parse(s, scala_files(), tarv_parser_scala::parse_file); }
void BM_ClojureBareParse(benchmark::State& s) { bare_parse(s, clojure_files(), tarv_ts::Grammar::Clojure); }
void BM_ClojureParseFile(benchmark::State& s) { entry_parse(s, clojure_files(), tarv_parser_clojure::parse_file); }
void BM_ElixirBareParse(benchmark::State& s) { bare_parse(s, elixir_files(), tarv_ts::Grammar::Elixir); }
void BM_ElixirParseFile(benchmark::State& s) { entry_parse(s, elixir_files(), tarv_parser_elixir::parse_file); }

}  // namespace

BENCHMARK(BM_ScalaBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalaParseFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClojureBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClojureParseFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ElixirBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ElixirParseFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ElixirRouteWordsWithoutStrings)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
