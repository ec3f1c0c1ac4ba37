// The parse cache's entry section behind a valid header and checksum, so the
// fuzzer reaches the entry decoding. Input: one byte of entry count, then the
// entries (each record an LZ4 block).
// A cache that decodes must encode to bytes that decode to the same entries.
#include <xxhash.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/src/pipeline/steps/cache.h"

namespace {

void put_u64(std::string& out, uint64_t v) {
  char b[8];
  std::memcpy(b, &v, 8);
  out.append(b, 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tarv_engine::cache::ParseCache;
  if (size == 0) return 0;
  const uint64_t nentries = data[0] % 4;
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

  // An empty cache's bytes end with the entry count and checksum; the rest
  // of its header is kept as it is.
  std::string file = ParseCache{}.encode();
  file.resize(file.size() - 16);
  put_u64(file, nentries);
  put_u64(file, XXH64(body.data(), body.size(), 0));
  file += body;

  std::string error;
  auto cache = ParseCache::decode(file, error);
  if (!cache) {
    if (error.empty()) std::abort();
    return 0;
  }
  const std::string bytes = cache->encode();
  auto again = ParseCache::decode(bytes, error);
  if (!again || again->entries() != cache->entries() || again->encode() != bytes) std::abort();
  return 0;
}
