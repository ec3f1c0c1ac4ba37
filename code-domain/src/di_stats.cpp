#include "code-domain/src/di_stats.h"

#include "core/src/diag.h"

namespace tarv_code_domain::di_stats {

void reset() {
  for (auto& c : COUNTS) c.store(0);
}

std::array<uint64_t, kShapes> take() {
  std::array<uint64_t, kShapes> out{};
  for (size_t i = 0; i < kShapes; ++i) out[i] = COUNTS[i].exchange(0);
  return out;
}

std::string marker_line(const std::array<uint64_t, kShapes>& counts, std::string_view repo) {
  uint64_t total = 0;
  std::string shapes;
  for (size_t i = 0; i < kShapes; ++i) {
    if (counts[i] == 0) continue;
    total += counts[i];
    if (!shapes.empty()) shapes += ' ';
    shapes += fmt::format("{}={}", kShapeNames[i], counts[i]);
  }
  return fmt::format("[di] injects refs: {} (shapes: {}) repo={}", total, shapes, repo);
}

void flush_marker(std::string_view repo) {
  auto counts = take();
  for (uint64_t c : counts) {
    if (c != 0) {
      tarv_core::diag::line(marker_line(counts, repo));
      return;
    }
  }
}

}  // namespace tarv_code_domain::di_stats
