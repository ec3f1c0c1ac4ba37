#pragma once
// The engine's use of the process-wide worker pool: order-keeping parallel
// maps for per-file work, and `quiet`, which turns a failure inside one
// item's work into a value so that one file can never stop the others.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/src/pool.h"

namespace tarv_engine::parallel {

// The number of workers of the pool.
inline size_t threads() { return tarv_core::pool::global().size(); }

// Runs `f` over owned items on the pool; results in input order.
template <typename T, typename F>
auto par_map_owned(std::vector<T> items, F&& f) {
  return tarv_core::pool::par_map_owned(std::move(items), std::forward<F>(f));
}

// Runs `f` over borrowed items on the pool; results in input order.
template <typename T, typename F>
auto par_map_ordered(const std::vector<T>& items, F&& f) {
  return tarv_core::pool::par_map_ordered(items, std::forward<F>(f));
}

// Like `par_map_ordered`, but the items are started costliest first (equal
// costs in input order), each worker taking the next one as it gets free:
// a few items far larger than the rest then run side by side instead of
// one after another on one worker. `cost` holds one estimate per item.
template <typename T, typename F>
auto par_map_costliest_first(const std::vector<T>& items, const std::vector<uint64_t>& cost, F&& f) {
  using R = std::decay_t<std::invoke_result_t<F&, const T&>>;
  std::vector<size_t> order(items.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return cost[a] > cost[b]; });
  std::vector<std::optional<R>> slots(items.size());
  std::atomic<size_t> next{0};
  std::vector<size_t> lanes(std::max<size_t>(1, std::min(items.size(), threads())));
  tarv_core::pool::par_map_ordered(lanes, [&](size_t) {
    for (size_t k = next.fetch_add(1); k < order.size(); k = next.fetch_add(1))
      slots[order[k]].emplace(f(items[order[k]]));
    return 0;
  });
  std::vector<R> out;
  out.reserve(slots.size());
  for (auto& s : slots) out.push_back(std::move(*s));
  return out;
}

// What an unexpected failure inside `quiet` left behind: the pool's own
// per-item failure.
using Failure = tarv_core::pool::Failure;

// Whether the calling thread is inside `quiet`: failure reporters stay
// silent then, since the failure is recorded as a value.
bool quiet_active();

namespace detail {
struct QuietScope {
  bool saved;
  QuietScope();
  ~QuietScope();
};
}  // namespace detail

// Runs `f`; an exception escaping it becomes a Failure carrying its message.
template <typename F>
auto quiet(F&& f) {
  detail::QuietScope scope;
  return tarv_core::pool::catch_failure(std::forward<F>(f));
}

}  // namespace tarv_engine::parallel
