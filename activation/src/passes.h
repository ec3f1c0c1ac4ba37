#pragma once
// The pass runner: a static table of graph passes run in stage order (table
// order within a stage), each timed into a report. The runner knows nothing
// of what a pass does; it orders, calls and measures. A pass that comes in
// two phases, a read of the graph and an apply step, has its read run on the
// worker pool beside the reads of its neighbours; the apply steps still run
// one after another in table order, so the graph ends as a one-by-one run
// leaves it.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/ids.h"
#include "core/src/pool.h"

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

// What a pass's read phase hands back: the step that applies its result.
template <typename G>
using ApplyStep = std::function<void(G& graph)>;

// One immutable table row. `after` and `cell_types` are declarations kept
// with the row; the runner consults `after` only to keep a row's read from
// running beside the row it names.
//
// `read`, when set, is the pass in two phases: it only reads the graph (and
// may run on any thread while the reads of other rows run) and returns the
// step that makes the pass's change; the runner then calls that step, not
// `run`. `run` stays the pass in one piece and must have the same effect.
template <typename G, typename C>
struct PassSpec {
  std::string_view name;
  std::span<const std::string_view> after;
  std::span<const tarv_core::CellTypeId> cell_types;
  void (*run)(G& graph, const C& ctx);
  Stage stage;
  ApplyStep<G> (*read)(const G& graph, const C& ctx) = nullptr;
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
  // partial report is dropped. Rows in two phases that follow one another
  // in one stage form a batch (a row whose `after` names a row of the batch
  // starts the next one): their reads run side by side on the worker pool
  // over the graph as the batch found it, then their apply steps run in
  // table order. A throwing read ends the run before any step of its batch
  // is applied. A two-phase pass's time is its read's plus its step's, so
  // a batch's passes may add up to more than the wall time it took.
  PassReport run(G& graph, const C& ctx) const {
    PassReport report;
    auto note = [&](const PassSpec<G, C>* row, Duration took) {
      size_t s = static_cast<size_t>(row->stage);
      report.ran.push_back(row->name);
      report.stage_totals[s] = report.stage_totals[s] + took;
      report.timings.emplace_back(row->name, took);
      report.stage_counts[s] += 1;
    };
    const std::vector<const PassSpec<G, C>*> rows = order();
    for (size_t at = 0; at < rows.size();) {
      if (rows[at]->read == nullptr) {
        auto start = std::chrono::steady_clock::now();
        rows[at]->run(graph, ctx);
        note(rows[at], Duration::of(std::chrono::steady_clock::now() - start));
        ++at;
        continue;
      }
      const size_t end = batch_end(rows, at);
      struct Read {
        ApplyStep<G> apply;
        Duration took;
      };
      const G& frozen = graph;
      std::vector<size_t> batch;
      for (size_t i = at; i < end; ++i) batch.push_back(i);
      std::vector<Read> reads = tarv_core::pool::par_map_ordered(batch, [&](size_t i) {
        auto start = std::chrono::steady_clock::now();
        ApplyStep<G> apply = rows[i]->read(frozen, ctx);
        return Read{std::move(apply), Duration::of(std::chrono::steady_clock::now() - start)};
      });
      for (size_t i = at; i < end; ++i) {
        Read& r = reads[i - at];
        auto start = std::chrono::steady_clock::now();
        if (r.apply) r.apply(graph);
        r.apply = nullptr;
        note(rows[i], r.took + Duration::of(std::chrono::steady_clock::now() - start));
      }
      at = end;
    }
    return report;
  }

 private:
  // The end of the batch of two-phase rows that starts at `at`: it stops at
  // a one-phase row, a new stage, or a row that must follow one inside it.
  static size_t batch_end(const std::vector<const PassSpec<G, C>*>& rows, size_t at) {
    size_t end = at + 1;
    for (; end < rows.size(); ++end) {
      const PassSpec<G, C>& row = *rows[end];
      if (row.read == nullptr || row.stage != rows[at]->stage) break;
      bool waits = false;
      for (std::string_view name : row.after)
        for (size_t i = at; i < end; ++i) waits = waits || rows[i]->name == name;
      if (waits) break;
    }
    return end;
  }
};

}  // namespace tarv_activation::passes
