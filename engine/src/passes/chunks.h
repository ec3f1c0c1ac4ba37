#pragma once
// Cuts the per-repository lists a pass walks (nodes, edges) into runs of a
// bounded length, so that per-item work can run on the pool while the pass
// still merges what the runs found in list order.
#include <cstddef>
#include <utility>
#include <vector>

#include "core/src/pool.h"

namespace tarv_engine::passes {

// Items [begin, end) of list `list`.
struct Run {
  size_t list = 0;
  size_t begin = 0;
  size_t end = 0;
};

// Runs of at most `grain` items over lists of the given sizes, in list order
// then item order; empty lists give no run.
inline std::vector<Run> runs_of(const std::vector<size_t>& sizes, size_t grain) {
  std::vector<Run> out;
  if (grain == 0) grain = 1;
  for (size_t l = 0; l < sizes.size(); ++l)
    for (size_t b = 0; b < sizes[l]; b += grain) out.push_back(Run{l, b, b + grain < sizes[l] ? b + grain : sizes[l]});
  return out;
}

// How many records ahead a scan of a node or edge list asks for the memory a
// later record's lookups will touch: those lookups land all over the tables
// and miss the cache, and memory asked for early is there when the scan
// arrives.
inline constexpr size_t kPrefetchAhead = 8;

// For a scan that reads a text held in a table by node id (a qname, a name):
// asks for the table slot of the id two strides ahead and, its slot being
// at hand by then, for the text of the id one stride ahead, so that neither
// miss is waited on when the scan arrives. `id_at(j)` is the id of record j.
template <typename Map, typename IdAt>
void prefetch_text(const Map& map, size_t i, size_t end, IdAt&& id_at) {
  if (i + 2 * kPrefetchAhead < end) map.prefetch(id_at(i + 2 * kPrefetchAhead));
  if (i + kPrefetchAhead < end)
    if (auto it = map.find(id_at(i + kPrefetchAhead)); it != map.end()) __builtin_prefetch(it->second.data());
}

// `fn(run)` for every run, on the pool; results in run order.
template <typename F>
auto map_runs(const std::vector<Run>& runs, F&& fn) {
  return tarv_core::pool::par_map_ordered(runs, std::forward<F>(fn));
}

}  // namespace tarv_engine::passes
