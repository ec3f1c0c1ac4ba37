// Compact reading of a whole parse record. A record that reads must encode to
// canonical bytes that read back to an equal record.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "code-domain/src/file_parse_compact.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarv_code_domain;
  std::string error;
  auto fp = decode_file_parse(std::string_view(reinterpret_cast<const char*>(data), size), error);
  if (!fp) {
    if (error.empty()) std::abort();
    return 0;
  }
  const std::string bytes = encode_file_parse(*fp);
  if (bytes.size() != compact_size(*fp)) std::abort();
  auto again = decode_file_parse(bytes, error);
  if (!again || !(*again == *fp)) std::abort();
  if (encode_file_parse(*again) != bytes) std::abort();
  return 0;
}
