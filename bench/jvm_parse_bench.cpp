// The Java and Kotlin parsers against bare tree-sitter parsing of the same
// files (the Android sources that npm packages ship).
#include <memory>

#include "bench/parse_pair.h"
#include "parsers/code/java/src/parse.h"
#include "parsers/code/kotlin/src/parse.h"

namespace {

tarv_bench::CorpusSpec jvm_corpus(const char* suffix) {
  const auto nm = tarv_bench::source_dir() / "node_modules";
  return {{nm / "react-native-svg" / "android", nm / "react-native-screens" / "android",
           nm / "expo-modules-core" / "android"},
          {suffix},
          {}};
}

const tarv_bench::Corpus& java_files() {
  static const auto c = std::make_unique<tarv_bench::Corpus>(tarv_bench::collect(jvm_corpus(".java")));
  return *c;
}

const tarv_bench::Corpus& kotlin_files() {
  static const auto c = std::make_unique<tarv_bench::Corpus>(tarv_bench::collect(jvm_corpus(".kt")));
  return *c;
}

using tarv_bench::bare_parse;
using tarv_bench::entry_parse;

void BM_JavaBareParse(benchmark::State& s) { bare_parse(s, java_files(), tarv_ts::Grammar::Java); }
void BM_JavaParseFile(benchmark::State& s) { entry_parse(s, java_files(), tarv_parser_java::parse_file); }
void BM_KotlinBareParse(benchmark::State& s) { bare_parse(s, kotlin_files(), tarv_ts::Grammar::Kotlin); }
void BM_KotlinParseFile(benchmark::State& s) { entry_parse(s, kotlin_files(), tarv_parser_kotlin::parse_file); }

}  // namespace

BENCHMARK(BM_JavaBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JavaParseFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KotlinBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KotlinParseFile)->Unit(benchmark::kMillisecond);
