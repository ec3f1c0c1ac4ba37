#pragma once
// Scans of a whole list (the nodes, mostly) on the pool that answer in list
// order. Most Go steps look at every node to keep a few; the looking is
// shared out in fixed chunks, each chunk keeps what it picks in its own
// list, and the lists are joined in chunk order, so the answer is the one a
// single pass would give on any number of threads.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

#include "core/src/node.h"
#include "graph/src/build_tasks.h"

namespace tarv_graph::build {

// In a scan of `nodes` in order, at node `i`: asks each of `tables` for the
// slot of the node some places on, so that the scan finds it in cache.
template <typename... Tables>
void prefetch_ahead(const std::vector<tarv_core::Node>& nodes, size_t i, const Tables&... tables) {
  constexpr size_t kAhead = 16;
  if (i + kAhead >= nodes.size()) return;
  const tarv_core::NodeId id = nodes[i + kAhead].id;
  (tables.prefetch(id), ...);
}

// `pick(i, out)` for every index in [0, n), which appends what item `i`
// yields to `out`; answers all of it in index order. `pick` only reads.
template <typename R, typename Pick>
std::vector<R> scan_in_order(size_t n, Pick&& pick) {
  constexpr size_t kChunk = 8192;
  const size_t chunks = (n + kChunk - 1) / kChunk;
  std::vector<std::vector<R>> parts(chunks);
  tasks::for_chunks(chunks, 1, [&](size_t first, size_t last) {
    for (size_t c = first; c < last; ++c) {
      const size_t end = std::min(n, (c + 1) * kChunk);
      for (size_t i = c * kChunk; i < end; ++i) pick(i, parts[c]);
    }
  });
  if (parts.size() == 1) return std::move(parts.front());
  size_t total = 0;
  for (const auto& p : parts) total += p.size();
  std::vector<R> out;
  out.reserve(total);
  for (auto& p : parts) std::move(p.begin(), p.end(), std::back_inserter(out));
  return out;
}

}  // namespace tarv_graph::build
