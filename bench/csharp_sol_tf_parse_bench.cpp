// The C#, Solidity and Terraform parsers against bare tree-sitter parsing of
// the same files. Solidity: the OpenZeppelin contracts npm ships; C# and
// Terraform have no installed corpus, so the parser tests' fixtures stand in.
#include <memory>

#include "bench/parse_pair.h"
#include "parsers/code/csharp/src/parse.h"
#include "parsers/code/solidity/src/parse.h"
#include "parsers/code/terraform/src/parse.h"

namespace {

const tarv_bench::Corpus& sol_files() {
  static const auto c = std::make_unique<tarv_bench::Corpus>(tarv_bench::collect(
      {{tarv_bench::source_dir() / "node_modules" / "@openzeppelin" / "contracts"}, {".sol"}, {}}));
  return *c;
}

const tarv_bench::Corpus& cs_files() {
  static const auto c = std::make_unique<tarv_bench::Corpus>(tarv_bench::collect(
      {{tarv_bench::source_dir() / "parsers" / "code" / "csharp" / "tests" / "fixtures"}, {".cs"}, {}}));
  return *c;
}

const tarv_bench::Corpus& tf_files() {
  static const auto c = std::make_unique<tarv_bench::Corpus>(tarv_bench::collect(
      {{tarv_bench::source_dir() / "parsers" / "code" / "terraform" / "tests" / "fixtures"}, {".tf"}, {}}));
  return *c;
}

using tarv_bench::bare_parse;
using tarv_bench::entry_parse;

void BM_SolidityBareParse(benchmark::State& s) { bare_parse(s, sol_files(), tarv_ts::Grammar::Solidity); }
void BM_SolidityParseFile(benchmark::State& s) { entry_parse(s, sol_files(), tarv_parser_solidity::parse_file); }
void BM_CsharpBareParse(benchmark::State& s) { bare_parse(s, cs_files(), tarv_ts::Grammar::CSharp); }
void BM_CsharpParseFile(benchmark::State& s) { entry_parse(s, cs_files(), tarv_parser_csharp::parse_file); }
void BM_TerraformBareParse(benchmark::State& s) { bare_parse(s, tf_files(), tarv_ts::Grammar::Hcl); }
void BM_TerraformParseFile(benchmark::State& s) { entry_parse(s, tf_files(), tarv_parser_terraform::parse_file); }

}  // namespace

BENCHMARK(BM_SolidityBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SolidityParseFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsharpBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsharpParseFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TerraformBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TerraformParseFile)->Unit(benchmark::kMillisecond);
