// The Java and Kotlin parsers against bare tree-sitter parsing of the same
// files (the Android sources that npm packages ship).
#include <memory>
#include <string>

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
// One file of 4,000 annotated enums without entries, each read by the grammar
// as an expression that no second reading makes a declaration: the parser
// must not read the text up to each of them again.
void BM_KotlinManyMisreadAnnotatedDeclarations(benchmark::State& s) {
  std::string src = "package p\n";
  for (int i = 0; i < 4000; ++i) src += "@Keep\nenum class E" + std::to_string(i) + "\n";
  for (auto _ : s) {
    auto r = tarv_parser_kotlin::parse_file(src, "Enums.kt", "p::Enums", tarv_core::RepoId{1});
    benchmark::DoNotOptimize(r.index());
  }
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * src.size()));
}

}  // namespace

BENCHMARK(BM_JavaBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JavaParseFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KotlinBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KotlinParseFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KotlinManyMisreadAnnotatedDeclarations)->Unit(benchmark::kMillisecond);
