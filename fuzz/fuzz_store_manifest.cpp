// manifest.json readings; whatever the strict reading accepts must write and
// read back to the same record.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/src/layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarv_store::layout;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parse_manifest_lenient(text);
  auto m = parse_manifest(text);
  if (!m.ok()) return 0;
  (void)pass_undo_from_entries(m->pass_undo);
  auto again = parse_manifest(serialise_manifest(*m));
  if (!again.ok()) std::abort();
  // Non-UTF-8 texts are written as U+FFFD, so compare the second round.
  const std::string second = serialise_manifest(*again);
  auto third = parse_manifest(second);
  if (!third.ok() || serialise_manifest(*third) != second) std::abort();
  return 0;
}
