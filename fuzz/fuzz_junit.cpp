// The JUnit XML reader on arbitrary bytes: records and counts, or a
// message; never a crash, and never an entity expanded.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "snapshots/src/junit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto r = tarv_snapshots::junit::parse_junit(bytes, "fuzz.xml");
  if (r && r->cases != r->failed + r->errors + r->skipped + r->passed) std::abort();
  return 0;
}
