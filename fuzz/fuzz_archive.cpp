// The archive validator over arbitrary bytes: the root (11 list headers)
// stands in the last 88 bytes. Whatever it accepts must be readable in place
// and convertible to owned records without leaving the buffer.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/section.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarv_core;
  if (size < tarv_fuzz::kRootSize) return 0;
  const std::string buf(reinterpret_cast<const char*>(data), size);  // 8-aligned copy
  const size_t root = size - tarv_fuzz::kRootSize;
  if (root % 8 != 0) return 0;
  if (!tarv_fuzz::validate_section(buf, root)) return 0;

  ArchiveView a(buf);
  size_t total = 0;
  for (const Node& n : archive_read_nodes(a, root))
    for (const Cell& c : n.cells) total += c.payload.view().size();
  for (const Edge& e : archive_read_edges(a, root + 8))
    for (const Cell& c : e.cells) total += c.payload.view().size();
  total += archive_read_ids(a, root + 16).size();
  for (size_t h : {root + 40, root + 48}) {
    ArchivedList l = a.list(h);
    for (uint32_t i = 0; i < l.count; ++i) total += a.text(l.first + i * 16 + (h == root + 40 ? 8 : 0)).size();
  }
  ArchivedList ch = a.list(root + 56);
  for (uint32_t i = 0; i < ch.count; ++i) total += archive_read_ids(a, ch.first + i * 16 + 8).size();
  ArchivedList sc = a.list(root + 64);
  for (uint32_t i = 0; i < sc.count; ++i) {
    ArchivedList inner = a.list(sc.first + i * 16 + 8);
    for (uint32_t k = 0; k < inner.count; ++k) total += a.text(inner.first + k * 16).size();
  }
  total += tarv_code_domain::archive_read_call_sites(a, root + 72).size();
  total += tarv_code_domain::archive_read_unresolved_refs(a, root + 80).size();
  if (total > size * 64) std::abort();  // every byte read lies in the buffer
  return 0;
}
