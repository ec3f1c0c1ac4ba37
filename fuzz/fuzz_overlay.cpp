// The overlay reader on arbitrary text: a load either fails with a message
// or gives a configuration; it never crashes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "code-domain/src/overlay/tarv_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto loaded = tarv_code_domain::tarv_config::parse_str(text);
  (void)loaded;
  return 0;
}
