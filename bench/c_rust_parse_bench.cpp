// The C/C++ and Rust parsers against bare tree-sitter parsing of the same
// files: the headers under /usr/include and the crate sources under
// /usr/share/cargo/registry. The bare side parses C/C++ files as C++, the
// grammar the parser tries first.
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

using tarv_bench::bare_parse;
using tarv_bench::entry_parse;

void BM_CCppBareParse(benchmark::State& s) { bare_parse(s, c_cpp_files(), tarv_ts::Grammar::Cpp); }
void BM_CCppParseFile(benchmark::State& s) { entry_parse(s, c_cpp_files(), tarv_parser_c_cpp::parse_routed); }
void BM_RustBareParse(benchmark::State& s) { bare_parse(s, rust_files(), tarv_ts::Grammar::Rust); }
void BM_RustParseFile(benchmark::State& s) { entry_parse(s, rust_files(), tarv_parser_rust::parse_file); }

}  // namespace

BENCHMARK(BM_CCppBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CCppParseFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RustBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RustParseFile)->Unit(benchmark::kMillisecond);
