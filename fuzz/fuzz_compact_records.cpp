// Compact reading of node and edge lists. A list that reads must encode back
// to the bytes it was read from.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/src/compact.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarv_core;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  CompactReader r(in);
  std::vector<Node> nodes;
  std::vector<Edge> edges;
  if (!compact_read(r, nodes, 28)) return 0;
  const size_t nodes_end = r.pos();
  if (compact_encode(nodes) != in.substr(0, nodes_end)) std::abort();
  if (!compact_read(r, edges, 32)) return 0;
  if (compact_encode(edges) != in.substr(nodes_end, r.pos() - nodes_end)) std::abort();
  return 0;
}
