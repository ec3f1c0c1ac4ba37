// `check` and `gaps` on a real build: the Go sources the set-up installs
// (TARV_RULES_BENCH_DIR overrides), built once. `check` runs three rules
// that cover the two evaluated kinds (a forbidden edge between two top-level
// directories, a call cycle rule, an import cycle rule) plus a two-component
// reflexion model; `gaps` runs the whole report with no roots (the eight
// categories that need only the graph), and again with an overlay of a few
// stanzas, one of them naming no node, as its root's.
// Diagnostic lines go to standard error: run with 2>/dev/null.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/src/pipeline/steps/driver.h"
#include "engine/src/rules/check.h"
#include "engine/src/rules/gaps.h"

namespace {

using K = tarv_code_domain::external_inputs::ConstraintKind;

std::string corpus_dir() {
  if (const char* env = std::getenv("TARV_RULES_BENCH_DIR"); env && *env) return env;
  return "/usr/share/gocode/src";
}

tarv_graph::merged::MergedGraph* corpus() {
  static std::unique_ptr<tarv_graph::merged::MergedGraph> cached;
  static bool tried = false;
  if (tried) return cached.get();
  tried = true;
  auto r = tarv_engine::build::generate_one_inner(corpus_dir(), corpus_dir(), nullptr, {});
  auto* g = (r.ok() ? &r.value() : nullptr);
  if (!g) return nullptr;
  cached = std::make_unique<tarv_graph::merged::MergedGraph>(std::move(g->graph));
  return cached.get();
}

tarv_engine::check::Rule rule(std::string id, K kind, std::vector<std::string> cats = {}) {
  return {tarv_core::NodeId(1), {std::move(id), "overlay", std::nullopt, std::move(cats), std::move(kind)}};
}

void BM_CheckRules(benchmark::State& state) {
  auto* g = corpus();
  if (!g) {
    state.SkipWithError("no sources");
    return;
  }
  std::vector<tarv_engine::check::Rule> rules = {
      rule("forbid", K{K::ForbidEdge{"golang.org", "github.com"}}),
      rule("calls", K{K::NoCycle{}}, {"CALLS"}),
      rule("imports", K{K::NoCycle{}}),
      rule("c1", K{K::Component{"github", {"github.com"}}}),
      rule("c2", K{K::Component{"golang", {"golang.org"}}}),
      rule("allow", K{K::Allow{"github", "golang"}}),
  };
  for (auto _ : state) benchmark::DoNotOptimize(tarv_engine::check::check_rules(*g, rules).to_json());
}
BENCHMARK(BM_CheckRules)->Unit(benchmark::kMillisecond);

void BM_Gaps(benchmark::State& state) {
  auto* g = corpus();
  if (!g) {
    state.SkipWithError("no sources");
    return;
  }
  for (auto _ : state) {
    auto report = tarv_engine::gaps::gaps_report(*g, {}, {});
    benchmark::DoNotOptimize(report->to_json());
  }
}
BENCHMARK(BM_Gaps)->Unit(benchmark::kMillisecond);

void BM_GapsOverlay(benchmark::State& state) {
  auto* g = corpus();
  if (!g || g->repos.empty()) {
    state.SkipWithError("no sources");
    return;
  }
  const std::filesystem::path root = std::filesystem::temp_directory_path() / "tarv_rules_bench_root";
  std::filesystem::create_directories(root / ".tarv");
  std::ofstream(root / ".tarv/overlay.toml")
      << "version = 1\n\n[entrypoints]\nqnames = [\"no::such::node\"]\n\n"
         "[[edge]]\nfrom = \"no::such::caller\"\nto = \"no::such::node\"\ncategory = \"CALLS\"\n";
  const tarv_engine::gaps::Roots roots = {{g->repos[0].repo, root.string()}};
  for (auto _ : state) {
    auto report = tarv_engine::gaps::gaps_report(*g, roots, {});
    benchmark::DoNotOptimize(report->to_json());
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_GapsOverlay)->Unit(benchmark::kMillisecond);

}  // namespace
