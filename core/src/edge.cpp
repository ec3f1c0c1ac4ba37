#include "core/src/edge.h"

#include <algorithm>

#include <xxhash.h>

namespace tarv_core {

namespace {

// Cheap 64-bit mixing step (the murmur3 finaliser over a running value).
inline size_t mix(size_t seed, uint64_t v) {
  uint64_t h = seed ^ (v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return static_cast<size_t>(h);
}

}  // namespace

size_t hash_cell(const Cell& c, size_t seed) {
  seed = mix(seed, c.cell_type.value);
  seed = mix(seed, static_cast<uint64_t>(c.payload.kind));
  // A spelt payload is hashed on its spelling, kept nowhere.
  thread_local std::string scratch;
  const std::string_view bytes = c.payload.view_in(scratch);
  return mix(seed, XXH64(bytes.data(), bytes.size(), 0));
}

size_t hash_edge(const Edge& e) {
  size_t h = mix(0, e.from.value);
  h = mix(h, e.to.value);
  h = mix(h, e.category.value);
  h = mix(h, static_cast<uint64_t>(e.confidence));
  h = mix(h, e.cells.size());
  for (const Cell& c : e.cells) h = hash_cell(c, h);
  return h;
}

std::strong_ordering canonical_edge_cmp(const Edge& a, const Edge& b) {
  if (auto c = a.from <=> b.from; c != 0) return c;
  if (auto c = a.to <=> b.to; c != 0) return c;
  if (auto c = a.category <=> b.category; c != 0) return c;
  if (auto c = a.confidence <=> b.confidence; c != 0) return c;
  const size_t n = std::min(a.cells.size(), b.cells.size());
  for (size_t i = 0; i < n; ++i)
    if (auto c = a.cells[i] <=> b.cells[i]; c != 0) return c;
  return a.cells.size() <=> b.cells.size();
}

}  // namespace tarv_core
