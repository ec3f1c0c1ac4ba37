// The overlay merge of a candidate of many stanzas of one section into a
// file that already holds as many: array-of-tables entries, constants and
// entrypoint patterns; and the removal of every other pattern of a long
// list. Each should cost about as much per stanza at every size; a cost per
// stanza that grows with the count is an edit reading the text back once
// per stanza.
// Diagnostic lines go to standard error: run with 2>/dev/null.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "core/src/toml_edit.h"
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

void BM_RemoveManyPatterns(benchmark::State& state) {
  const int64_t n = state.range(0);
  std::string text = "qnames = [\n";
  for (int64_t i = 0; i < n; ++i) text += fmt::format("  # gap: gap:{:016x}\n  \"m::e{}\",\n", i, i);
  text += "]\n";
  std::vector<size_t> picks;
  for (int64_t i = 0; i < n; i += 2) picks.push_back(static_cast<size_t>(i));
  for (auto _ : state) {
    auto doc = tarv_core::toml::EditDoc::parse(text);
    if (!doc.ok()) {
      state.SkipWithError("the list does not parse");
      return;
    }
    const auto* q = doc->doc().find(doc->root(), "qnames");
    if (auto err = doc->remove_elements(q->value, picks)) {
      state.SkipWithError(err->c_str());
      return;
    }
    benchmark::DoNotOptimize(doc->text());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(picks.size()));
}
BENCHMARK(BM_RemoveManyPatterns)->Arg(100)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace
