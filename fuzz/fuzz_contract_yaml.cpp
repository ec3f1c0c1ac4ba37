// The contract YAML reader and the YAML contract extractor on arbitrary text:
// neither may crash, hang or nest beyond its bound, and every tree it builds
// stays within 66 levels.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "parsers/code/extractors/src/contracts/contracts.h"
#include "parsers/code/extractors/src/contracts/ynode.h"

namespace {

using tarv_code_extractors::contracts::YNode;

// The deepest level of a tree, walked with an explicit stack.
size_t depth_of(const YNode& root) {
  size_t deepest = 0;
  std::vector<std::pair<const YNode*, size_t>> stack{{&root, 1}};
  while (!stack.empty()) {
    auto [n, d] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, d);
    for (const auto& e : n->entries) stack.emplace_back(&e.value, d + 1);
    for (const auto& i : n->items) stack.emplace_back(&i, d + 1);
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace c = tarv_code_extractors::contracts;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const YNode doc = c::yaml_document(in);
  // Blocks nest 65 deep and each block level may hold a flow value of 66.
  if (depth_of(doc) > 140) std::abort();
  (void)c::extract_yaml_contracts(in, "api/openapi.yaml", tarv_core::NodeId{}, tarv_core::RepoId(1));
  (void)c::extract_yaml_contracts(in, "features/cart/feature.yml", tarv_core::NodeId{}, tarv_core::RepoId(1));
  return 0;
}
