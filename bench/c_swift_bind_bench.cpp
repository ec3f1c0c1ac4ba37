// The C/C++ and Swift builds (out-of-line members, include and namespace
// scopes; module types) against parsing the same files. The C/C++ corpus is
// the libxcrypt and googletest sources Debian installs, each taken as one
// repository; the Swift corpus is the Swift sources of an installed npm
// package. Binding should cost a small fraction of the parse.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/parse_pair.h"
#include "graph/src/bind/c_cpp_build.h"
#include "graph/src/bind/swift_build.h"
#include "parsers/code/c_cpp/src/parse.h"
#include "parsers/code/swift/src/parse.h"

namespace {

struct Repo {
  std::string root;  // with its trailing '/'
  tarv_bench::Corpus corpus;
  std::vector<std::pair<std::string, std::string>> files;  // (relative path, module qname)
  std::vector<std::string> roots;                           // include roots, as qnames
};

std::string qname_of(std::string_view rel, bool keep_ext) {
  if (!keep_ext) rel = rel.substr(0, rel.rfind('.'));
  std::string out;
  for (char c : rel) {
    if (c == '/') {
      out += "::";
    } else {
      out += c;
    }
  }
  return out;
}

Repo load(std::string root, std::vector<std::string> suffixes, bool keep_ext, std::vector<std::string> roots = {}) {
  Repo r;
  r.root = root;
  r.corpus = tarv_bench::collect({{root}, std::move(suffixes), {}});
  r.roots = std::move(roots);
  for (const auto& f : r.corpus.files) {
    std::string_view rel = f.path;
    rel.remove_prefix(std::min(rel.size(), r.root.size()));
    r.files.emplace_back(std::string(rel), qname_of(rel, keep_ext));
  }
  return r;
}

const std::vector<Repo>& c_repos() {
  static const auto r = [] {
    auto v = std::make_unique<std::vector<Repo>>();
    v->push_back(load("/usr/src/libxcrypt/", {".c", ".h"}, true));
    v->push_back(load("/usr/src/googletest/", {".cc", ".h"}, true,
                      {"googletest::include", "googlemock::include", "googletest"}));
    return v;
  }();
  return *r;
}

const Repo& swift_repo() {
  static const auto r = std::make_unique<Repo>(
      load((tarv_bench::source_dir() / "node_modules" / "expo-modules-core").string() + "/", {".swift"}, false));
  return *r;
}

// Quoted includes beside the including file, then under the roots and the
// repository root; angle includes without the first step.
tarv_graph::PathResolver includes_of(const Repo& r) {
  auto known = std::make_shared<std::set<std::string, std::less<>>>();
  for (const auto& f : r.files) known->insert(f.second);
  std::vector<std::string> bases = r.roots;
  bases.emplace_back();
  return [known, bases](std::string_view from, std::string_view spec) -> std::optional<std::string> {
    bool angle = spec.starts_with('<');
    std::string inner = qname_of(angle ? spec.substr(1, spec.size() - 2) : spec, true);
    size_t cut = from.rfind("::");
    if (!angle && cut != std::string_view::npos) {
      std::string q = std::string(from.substr(0, cut)) + "::" + inner;
      if (known->contains(q)) return q;
    }
    for (const auto& b : bases) {
      std::string q = b.empty() ? inner : b + "::" + inner;
      if (known->contains(q)) return q;
    }
    return std::nullopt;
  };
}

std::vector<tarv_code_domain::FileParse> parse_c(const Repo& r) {
  std::vector<tarv_code_domain::FileParse> out;
  for (size_t i = 0; i < r.files.size(); ++i) {
    auto p = tarv_parser_c_cpp::parse_routed(r.corpus.files[i].text, r.files[i].first, r.files[i].second,
                                             tarv_core::RepoId{1});
    if (auto* fp = std::get_if<tarv_code_domain::FileParse>(&p)) out.push_back(std::move(*fp));
  }
  return out;
}

std::vector<tarv_code_domain::FileParse> parse_swift(const Repo& r) {
  std::vector<tarv_code_domain::FileParse> out;
  for (size_t i = 0; i < r.files.size(); ++i) {
    auto p = tarv_parser_swift::parse_file(r.corpus.files[i].text, r.files[i].first, r.files[i].second,
                                           tarv_core::RepoId{1});
    if (auto* fp = std::get_if<tarv_code_domain::FileParse>(&p)) out.push_back(std::move(*fp));
  }
  return out;
}

void report(benchmark::State& state, size_t files, size_t bytes) {
  state.counters["files"] = static_cast<double>(files);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

size_t c_files() {
  size_t n = 0;
  for (const auto& r : c_repos()) n += r.files.size();
  return n;
}

size_t c_bytes() {
  size_t n = 0;
  for (const auto& r : c_repos()) n += r.corpus.bytes;
  return n;
}

void BM_CParseRepos(benchmark::State& state) {
  if (c_files() == 0) return state.SkipWithError("no C/C++ sources under /usr/src");
  tarv_bench::QuietStderr quiet;
  for (auto _ : state)
    for (const auto& r : c_repos()) benchmark::DoNotOptimize(parse_c(r).size());
  report(state, c_files(), c_bytes());
}

void BM_CBindRepos(benchmark::State& state) {
  if (c_files() == 0) return state.SkipWithError("no C/C++ sources under /usr/src");
  tarv_bench::QuietStderr quiet;
  std::vector<std::vector<tarv_code_domain::FileParse>> parsed;
  std::vector<tarv_graph::PathResolver> resolvers;
  for (const auto& r : c_repos()) {
    parsed.push_back(parse_c(r));
    resolvers.push_back(includes_of(r));
  }
  for (auto _ : state) {
    for (size_t i = 0; i < parsed.size(); ++i) {
      state.PauseTiming();
      auto copy = parsed[i];
      state.ResumeTiming();
      auto g = tarv_graph::build::build_c_cpp(std::move(copy), tarv_core::RepoId{1}, resolvers[i]);
      benchmark::DoNotOptimize(g.edges.size());
      state.PauseTiming();
      { auto drop = std::move(g); }
      state.ResumeTiming();
    }
  }
  report(state, c_files(), c_bytes());
}

void BM_SwiftParseRepo(benchmark::State& state) {
  const auto& r = swift_repo();
  if (r.files.empty()) return state.SkipWithError("no Swift sources under node_modules");
  tarv_bench::QuietStderr quiet;
  for (auto _ : state) benchmark::DoNotOptimize(parse_swift(r).size());
  report(state, r.files.size(), r.corpus.bytes);
}

void BM_SwiftBindRepo(benchmark::State& state) {
  const auto& r = swift_repo();
  if (r.files.empty()) return state.SkipWithError("no Swift sources under node_modules");
  tarv_bench::QuietStderr quiet;
  tarv_graph::PathResolver none = [](std::string_view, std::string_view) -> std::optional<std::string> {
    return std::nullopt;
  };
  tarv_bench::bind_loop(state, parse_swift(r), [&](auto parses) {
    return tarv_graph::build::build_swift(std::move(parses), tarv_core::RepoId{1}, none);
  });
  report(state, r.files.size(), r.corpus.bytes);
}

}  // namespace

BENCHMARK(BM_CParseRepos)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CBindRepos)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwiftParseRepo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwiftBindRepo)->Unit(benchmark::kMillisecond);
