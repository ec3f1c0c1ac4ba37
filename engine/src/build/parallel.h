#pragma once
// The engine's use of the process-wide worker pool: order-keeping parallel
// maps for per-file work, and `quiet`, which turns a failure inside one
// item's work into a value so that one file can never stop the others.
#include <cstddef>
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
