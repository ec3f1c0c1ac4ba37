// The overlay merge of a candidate of many stanzas of one section into a
// file that already holds as many: array-of-tables entries, constants and
// entrypoint patterns. Each should cost about as much per stanza at every
// size; a cost per stanza that grows with the count is a merge reading the
// text back once per stanza.
// Diagnostic lines go to standard error: run with 2>/dev/null.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "engine/src/overlay_loop/writer.h"

namespace {

namespace writer = tarv_engine::overlay_loop::writer;

std::string base_text(int64_t n) {
  std::string t = "version = 1\n";
  for (int64_t i = 0; i < n; ++i)
    t += fmt::format("# edge {}\n[[edge]]\nfrom = \"m::f{}\"\nto = \"m::g{}\"\ncategory = \"CALLS\"\n\n", i, i, i);
  t += "[constants]\n";
  for (int64_t i = 0; i < n; ++i) t += fmt::format("C{} = \"v{}\"\n", i, i);
  t += "[entrypoints]\nqnames = [\n";
  for (int64_t i = 0; i < n; ++i) t += fmt::format("  \"m::e{}\",\n", i);
  return t + "]\n";
}

std::string candidate_text(int section, int64_t n) {
  std::string t;
  if (section == 0)
    for (int64_t i = 0; i < n; ++i)
      t += fmt::format("# gap: gap:{:016x}\n[[edge]]\nfrom = \"m::h{}\"\nto = \"m::f{}\"\ncategory = \"CALLS\"\n", i, i, i);
  if (section == 1) {
    t += "[constants]\n";
    for (int64_t i = 0; i < n; ++i) t += fmt::format("# gap: gap:{:016x}\nK{} = \"w{}\"\n", i, i, i);
  }
  if (section == 2) {
    t += "[entrypoints]\nqnames = [\n";
    for (int64_t i = 0; i < n; ++i) t += fmt::format("  # gap: gap:{:016x}\n  \"m::n{}\",\n", i, i);
    t += "]\n";
  }
  return t;
}

void BM_MergeMany(benchmark::State& state) {
  const int section = static_cast<int>(state.range(0));
  const int64_t n = state.range(1);
  const std::string base = base_text(n);
  auto candidate = writer::into_result(writer::scan(candidate_text(section, n)));
  if (!candidate.ok()) {
    state.SkipWithError(candidate.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    auto merged = writer::merge(std::string_view(base), *candidate, std::nullopt);
    if (!merged.ok()) {
      state.SkipWithError(merged.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(merged->text);
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.SetLabel(section == 0 ? "edge" : section == 1 ? "constants" : "entrypoints");
}
BENCHMARK(BM_MergeMany)->ArgsProduct({{0, 1, 2}, {100, 1000, 4000}})->Unit(benchmark::kMillisecond);

}  // namespace
