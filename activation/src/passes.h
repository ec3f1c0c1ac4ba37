#pragma once
// The pass runner: a static table of graph passes run in stage order (table
// order within a stage), each timed into a report. The runner knows nothing
// of what a pass does; it orders, calls and measures.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/ids.h"

namespace tarv_activation::passes {

enum class Stage : uint8_t { Resolve = 0, Post = 1, Finalize = 2 };

// "resolve", "post", "finalize".
constexpr std::string_view stage_name(Stage s) {
  switch (s) {
    case Stage::Resolve: return "resolve";
    case Stage::Post: return "post";
    case Stage::Finalize: return "finalize";
  }
  return "resolve";
}

// Whole seconds plus nanoseconds below one second, on a monotonic clock.
struct Duration {
  uint64_t secs = 0;
  uint32_t nanos = 0;

  static Duration of(std::chrono::nanoseconds ns) {
    uint64_t total = ns.count() < 0 ? 0 : static_cast<uint64_t>(ns.count());
    return Duration{total / 1000000000u, static_cast<uint32_t>(total % 1000000000u)};
  }
  friend Duration operator+(Duration a, Duration b) {
    uint64_t nanos = uint64_t{a.nanos} + b.nanos;
    return Duration{a.secs + b.secs + nanos / 1000000000u, static_cast<uint32_t>(nanos % 1000000000u)};
  }
  double millis() const { return static_cast<double>(secs) * 1e3 + static_cast<double>(nanos) / 1e6; }
  friend auto operator<=>(const Duration&, const Duration&) = default;
};

// One immutable table row. `after` and `cell_types` are declarations kept
// with the row; the runner does not consult them.
template <typename G, typename C>
struct PassSpec {
  std::string_view name;
  std::span<const std::string_view> after;
  std::span<const tarv_core::CellTypeId> cell_types;
  void (*run)(G& graph, const C& ctx);
  Stage stage;
};

struct PassReport {
  std::vector<std::string_view> ran;
  std::vector<std::pair<std::string_view, Duration>> timings;
  std::array<Duration, 3> stage_totals{};
  std::array<uint64_t, 3> stage_counts{};

  // The longest pass; the earliest among equals.
  std::optional<std::pair<std::string_view, Duration>> slowest() const {
    if (timings.empty()) return std::nullopt;
    auto best = timings.front();
    for (const auto& t : timings)
      if (t.second > best.second) best = t;
    return best;
  }
};

// A borrowed view of a static table; owns nothing and never changes.
template <typename G, typename C>
struct PassRegistry {
  std::span<const PassSpec<G, C>> passes;

  // Every row, stably sorted by stage.
  std::vector<const PassSpec<G, C>*> order() const {
    std::vector<const PassSpec<G, C>*> rows;
    rows.reserve(passes.size());
    for (const auto& p : passes) rows.push_back(&p);
    std::stable_sort(rows.begin(), rows.end(), [](const auto* a, const auto* b) { return a->stage < b->stage; });
    return rows;
  }

  // A pass that throws ends the run: the error reaches the caller and the
  // partial report is dropped.
  PassReport run(G& graph, const C& ctx) const {
    PassReport report;
    for (const PassSpec<G, C>* row : order()) {
      auto start = std::chrono::steady_clock::now();
      row->run(graph, ctx);
      Duration took = Duration::of(std::chrono::steady_clock::now() - start);
      size_t s = static_cast<size_t>(row->stage);
      report.ran.push_back(row->name);
      report.stage_totals[s] = report.stage_totals[s] + took;
      report.timings.emplace_back(row->name, took);
      report.stage_counts[s] += 1;
    }
    return report;
  }
};

}  // namespace tarv_activation::passes
