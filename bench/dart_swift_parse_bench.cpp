// The Dart and Swift parsers against bare tree-sitter parsing of the same
// files. Swift: the sources expo-modules-core ships; Dart has no installed
// corpus, so the parser tests' Flutter fixture app stands in.
#include <memory>

#include "bench/parse_pair.h"
#include "parsers/code/dart/src/parse.h"
#include "parsers/code/swift/src/parse.h"

namespace {

const tarv_bench::Corpus& swift_files() {
  static const auto c = std::make_unique<tarv_bench::Corpus>(tarv_bench::collect(
      {{tarv_bench::source_dir() / "node_modules" / "expo-modules-core"}, {".swift"}, {}}));
  return *c;
}

const tarv_bench::Corpus& dart_files() {
  static const auto c = std::make_unique<tarv_bench::Corpus>(tarv_bench::collect(
      {{tarv_bench::source_dir() / "parsers" / "code" / "dart" / "tests" / "fixtures"}, {".dart"}, {}}));
  return *c;
}

using tarv_bench::bare_parse;
using tarv_bench::entry_parse;

void BM_SwiftBareParse(benchmark::State& s) { bare_parse(s, swift_files(), tarv_ts::Grammar::Swift); }
void BM_SwiftParseFile(benchmark::State& s) { entry_parse(s, swift_files(), tarv_parser_swift::parse_file); }
void BM_DartBareParse(benchmark::State& s) { bare_parse(s, dart_files(), tarv_ts::Grammar::Dart); }
void BM_DartParseFile(benchmark::State& s) { entry_parse(s, dart_files(), tarv_parser_dart::parse_file); }

}  // namespace

BENCHMARK(BM_SwiftBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwiftParseFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DartBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DartParseFile)->Unit(benchmark::kMillisecond);
