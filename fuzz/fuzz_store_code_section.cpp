// The "code" section's archived record, validated then read in place.
#include <cstdint>
#include <string_view>

#include "store/src/code_section.h"
#include "store/src/container.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarv_store;
  const container::AlignedBuffer buf(std::string_view(reinterpret_cast<const char*>(data), size));
  if (code_section::validate_code_section(buf.view())) return 0;
  code_section::CodeSection s = code_section::read_code_section(buf.view());
  (void)s.symbols.to_owned_table();
  (void)s.nav.to_owned({});
  return 0;
}
