// The PHP and Ruby parsers against bare tree-sitter parsing of the same
// files: the installed Laravel, Symfony HttpKernel and Guzzle sources, and
// the installed Action Pack, Active Record, Sinatra and Faraday gems.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/parse_pair.h"
#include "parsers/code/php/src/parse.h"
#include "parsers/code/ruby/src/parse.h"

namespace {

const tarv_bench::Corpus& php_files() {
  static const auto c = std::make_unique<tarv_bench::Corpus>(tarv_bench::collect(
      {{"/usr/share/php/Illuminate", "/usr/share/php/Symfony/Component/HttpKernel", "/usr/share/php/GuzzleHttp"},
       {".php"},
       {}}));
  return *c;
}

// The installed gems of these names, whatever their versions.
std::vector<std::filesystem::path> gem_dirs() {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/usr/share/rubygems-integration/all/gems", ec), end;
       !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    for (const char* p : {"actionpack-", "activerecord-", "sinatra-", "faraday-"})
      if (name.starts_with(p)) out.push_back(it->path());
  }
  return out;
}

const tarv_bench::Corpus& ruby_files() {
  static const auto c = std::make_unique<tarv_bench::Corpus>(tarv_bench::collect({gem_dirs(), {".rb"}, {}}));
  return *c;
}

using tarv_bench::bare_parse;
using tarv_bench::entry_parse;

void BM_PhpBareParse(benchmark::State& s) { bare_parse(s, php_files(), tarv_ts::Grammar::Php); }
void BM_PhpParseFile(benchmark::State& s) { entry_parse(s, php_files(), tarv_parser_php::parse_file); }
void BM_RubyBareParse(benchmark::State& s) { bare_parse(s, ruby_files(), tarv_ts::Grammar::Ruby); }
void BM_RubyParseFile(benchmark::State& s) { entry_parse(s, ruby_files(), tarv_parser_ruby::parse_file); }

}  // namespace

BENCHMARK(BM_PhpBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhpParseFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RubyBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RubyParseFile)->Unit(benchmark::kMillisecond);
