// The C/C++ and Rust parsers against bare tree-sitter parsing of the same
// files: the headers under /usr/include and the crate sources under
// /usr/share/cargo/registry. The bare side parses C/C++ files as C++, the
// grammar the parser tries first. Headers named ".h" or without an extension
// are undecided: when the C++ tree has errors (macros it cannot read) the
// parser reads them as C too, so the "mixed" pair measures that second
// parse as well; the "cpp" pair holds only files whose extension says C++.
#include <memory>

#include "bench/parse_pair.h"
#include "parsers/code/c_cpp/src/parse.h"
#include "parsers/code/rust/src/parse.h"

namespace {

const tarv_bench::Corpus& c_cpp_files() {
  static const auto c = std::make_unique<tarv_bench::Corpus>(
      tarv_bench::collect({{"/usr/include/c++", "/usr/include/x86_64-linux-gnu", "/usr/include/absl"},
                           {".h", ".hpp", ".tcc", ".cc"},
                           {}}));
  return *c;
}

const tarv_bench::Corpus& rust_files() {
  static const auto c = std::make_unique<tarv_bench::Corpus>(
      tarv_bench::collect({{"/usr/share/cargo/registry"}, {".rs"}, {}}));
  return *c;
}

const tarv_bench::Corpus& cpp_files() {
  static const auto c = std::make_unique<tarv_bench::Corpus>(
      tarv_bench::collect({{"/usr/include"}, {".hpp", ".hh", ".cc"}, {}}));
  return *c;
}

using tarv_bench::bare_parse;
using tarv_bench::entry_parse;

void BM_CCppMixedBareParse(benchmark::State& s) { bare_parse(s, c_cpp_files(), tarv_ts::Grammar::Cpp); }
void BM_CCppMixedParseFile(benchmark::State& s) { entry_parse(s, c_cpp_files(), tarv_parser_c_cpp::parse_routed); }
void BM_CppBareParse(benchmark::State& s) { bare_parse(s, cpp_files(), tarv_ts::Grammar::Cpp); }
void BM_CppParseFile(benchmark::State& s) { entry_parse(s, cpp_files(), tarv_parser_c_cpp::parse_routed); }
void BM_RustBareParse(benchmark::State& s) { bare_parse(s, rust_files(), tarv_ts::Grammar::Rust); }
void BM_RustParseFile(benchmark::State& s) { entry_parse(s, rust_files(), tarv_parser_rust::parse_file); }

}  // namespace

BENCHMARK(BM_CCppMixedBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CCppMixedParseFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CppBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CppParseFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RustBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RustParseFile)->Unit(benchmark::kMillisecond);
