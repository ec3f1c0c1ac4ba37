// The Dart and Swift parsers against bare tree-sitter parsing of the same
// files. Swift: the sources expo-modules-core ships; Dart has no installed
// corpus, so the parser tests' Flutter fixture app stands in.
#include <memory>
#include <string>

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
// One file of 100,000 verb calls that are never closed: the route scan
// must not read to the end of the text once per call.
void BM_SwiftUnclosedRouteCalls(benchmark::State& s) {
  std::string src;
  for (int i = 0; i < 100000; ++i) src += i % 3 ? "x.get(\"a\"" : "x.get(\"b\\\"";
  src += "\napp.post(\"late\")";
  tarv_bench::QuietStderr quiet;
  for (auto _ : s) {
    auto r = tarv_parser_swift::parse_file(src, "routes.swift", "bench::routes", tarv_core::RepoId{1});
    benchmark::DoNotOptimize(r.index());
  }
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * src.size()));
}
// Calls on members nested 3,000 deep, none an HTTP client: no call's
// arguments are searched for a path literal.
void BM_DartNestedMemberCalls(benchmark::State& s) {
  std::string src = "void f() {\n  x = ";
  for (int i = 0; i < 3000; ++i) src += "a.b(";
  src += "1";
  src.append(3000, ')');
  src += ";\n}\n";
  tarv_bench::QuietStderr quiet;
  for (auto _ : s) {
    auto r = tarv_parser_dart::parse_file(src, "lib/nested.dart", "lib::nested", tarv_core::RepoId{1});
    benchmark::DoNotOptimize(r.index());
  }
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * src.size()));
}
void BM_DartBareParse(benchmark::State& s) { bare_parse(s, dart_files(), tarv_ts::Grammar::Dart); }
void BM_DartParseFile(benchmark::State& s) { entry_parse(s, dart_files(), tarv_parser_dart::parse_file); }

}  // namespace

BENCHMARK(BM_SwiftBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwiftParseFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwiftUnclosedRouteCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DartBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DartParseFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DartNestedMemberCalls)->Unit(benchmark::kMillisecond);
