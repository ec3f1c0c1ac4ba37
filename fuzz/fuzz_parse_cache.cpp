// The parse cache body behind a valid header and checksum, so the fuzzer
// reaches the entry decoding. Input: one byte of entry count, then the body.
// A cache that decodes must encode to bytes that decode to the same entries.
#include <lz4.h>
#include <xxhash.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/src/build/cache.h"

namespace {

void put_u32(std::string& out, uint32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  out.append(b, 4);
}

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

  std::string chunks;
  if (!body.empty()) {
    std::string block(static_cast<size_t>(LZ4_compressBound(static_cast<int>(body.size()))), '\0');
    int comp = LZ4_compress_default(body.data(), block.data(), static_cast<int>(body.size()),
                                    static_cast<int>(block.size()));
    put_u32(chunks, static_cast<uint32_t>(body.size()));
    put_u32(chunks, static_cast<uint32_t>(comp));
    chunks.append(block.data(), static_cast<size_t>(comp));
  }
  // An empty cache's bytes end with the entry count, body size, chunk count
  // and checksum; the rest of its header is kept as it is.
  std::string file = ParseCache{}.encode();
  file.resize(file.size() - 32);
  put_u64(file, nentries);
  put_u64(file, body.size());
  put_u64(file, body.empty() ? 0 : 1);
  put_u64(file, XXH64(chunks.data(), chunks.size(), 0));
  file += chunks;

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
