// The build snapshot's meta and blocks behind a valid header and checksum,
// so the fuzzer reaches the decoding of the graph table and the blocks.
// Input: two bytes of meta length (little-endian, cut to the input), then
// the meta and the blocks.
#include <xxhash.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>

#include "engine/src/pipeline/steps/build_snapshot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace snapshot = tarv_engine::build::snapshot;
  if (size < 2) return 0;
  std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
  const uint64_t meta = std::min<uint64_t>(data[0] | (uint64_t{data[1]} << 8), body.size());
  std::string file("TARVSNAP", 8);
  const snapshot::Fingerprint fp{7, 9};
  const uint64_t version = snapshot::kFormatVersion;
  for (uint64_t v : {version, fp.lo, fp.hi, XXH3_64bits(body.data(), body.size()), meta})
    file.append(reinterpret_cast<const char*>(&v), sizeof v);
  file += body;
  auto r = snapshot::decode(file, fp);
  if (auto* why = std::get_if<std::string>(&r); why && why->empty()) std::abort();
  return 0;
}
