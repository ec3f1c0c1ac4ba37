#pragma once
// Splitting a long list into slices that run on the process-wide pool. The
// decoders of a layout turn hundreds of thousands of records into owned
// ones; each slice is one item of the pool's ordered map, so a failure is
// reported from the first failing slice whatever order the slices ran in.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "core/src/pool.h"

namespace tarv_store::chunks {

// Records per slice: enough that a slice outweighs its scheduling.
inline constexpr size_t kSlice = 8192;

// `fn(begin, end)` for consecutive slices covering [0, n); the results in
// slice order.
template <typename F>
auto map_slices(size_t n, F&& fn) {
  std::vector<std::pair<size_t, size_t>> slices;
  for (size_t b = 0; b < n; b += kSlice) slices.emplace_back(b, std::min(n, b + kSlice));
  return tarv_core::pool::par_map_ordered(slices, [&](const std::pair<size_t, size_t>& s) { return fn(s.first, s.second); });
}

// `fn(begin, end)` returning an optional error for every slice; the first
// slice's error, in slice order.
template <typename E, typename F>
std::optional<E> first_error(size_t n, F&& fn) {
  std::vector<std::optional<E>> errors = map_slices(n, std::forward<F>(fn));
  for (auto& e : errors)
    if (e) return std::move(e);
  return std::nullopt;
}

}  // namespace tarv_store::chunks
