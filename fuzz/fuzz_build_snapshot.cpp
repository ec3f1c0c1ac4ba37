// The build snapshot's decoding of a graph: the input is the graph's raw
// blocks and tables (or the stored body as it is), and the file around it is
// written to pass the checks for a damaged or foreign file, so that every
// input reaches the meta and the blocks' decoders (see snapshot_input.h).
// A rejected input must say why.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz/snapshot_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace in = tarv_fuzz::snapshot_input;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty()) return 0;
  const std::string file = in::file_of(input);
  static const in::walk::WalkResult walked = in::code_walk();
  static const in::snapshot::FileTexts texts(walked);
  const bool code = static_cast<uint8_t>(input[0]) & in::kCodeFile;
  auto r = in::snapshot::decode(file, in::kFingerprint, code ? &texts : nullptr);
  if (auto* why = std::get_if<std::string>(&r); why && why->empty()) std::abort();
  return 0;
}
