// timeline.gmap as read from disk.
#include <cstdint>
#include <string_view>

#include "store/src/timeline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarv_store::timeline;
  const Redactor none = [](std::string_view s) { return std::pair<std::string, size_t>(std::string(s), 0); };
  (void)decode_timeline(std::string_view(reinterpret_cast<const char*>(data), size), none);
  return 0;
}
