// The CI log reader on arbitrary text: it always yields records, each of a
// stored status and within the message and trace limits.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/src/unicode.h"
#include "snapshots/src/ci_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = tarv_core::unicode::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const auto& r : tarv_snapshots::ci_log::parse_ci_log(text, "fuzz.log")) {
    if (r.status != "failed" && r.status != "error") std::abort();
    if (r.message && tarv_core::unicode::char_count(*r.message) > 300) std::abort();
    if (r.trace && tarv_core::unicode::char_count(*r.trace) > 4096) std::abort();
  }
  return 0;
}
