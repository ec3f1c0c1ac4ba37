#pragma once
// Long JSON arrays written in blocks on the pool: each block's values are
// written into a part of their own, and the parts joined in order.
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "core/src/json_writer.h"
#include "core/src/pool.h"

namespace tarv_core::json {

// `write(part, i)` for every i in [0, n), in blocks of `block` values on the
// pool; each part holds its block's values, commas between them.
template <typename Write>
std::vector<std::string> parts_on_pool(size_t n, size_t block, Write&& write) {
  return tarv_core::pool::par_map_ordered(tarv_core::pool::block_starts(n, block), [&](size_t first) {
    Writer part;
    const size_t end = std::min(first + block, n);
    for (size_t i = first; i < end; ++i) write(part, i);
    return part.take();
  });
}

// The parts' values in order, into the array `w` has open; the text grows
// once, and each part is freed as it is taken.
inline void add_parts(Writer& w, std::vector<std::string>& parts) {
  size_t bytes = w.text().size() + 64;
  for (const std::string& p : parts) bytes += p.size() + 1;
  w.reserve(bytes);
  for (std::string& p : parts) {
    if (!p.empty()) w.raw(p);
    std::string().swap(p);
  }
}

}  // namespace tarv_core::json
