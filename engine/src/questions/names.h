#pragma once
// What the node questions share: resolving a name to its exact nodes, the
// per-answer qname memo and a case-blind comparison.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/src/json_writer.h"
#include "engine/src/answers/find.h"
#include "engine/src/answers/locator.h"

namespace tarv_engine::questions {

using tarv_core::NodeId;

// Names every node once per answer.
class QnameMemo {
 public:
  explicit QnameMemo(const answers::Locator& locator) : locator_(locator) {}
  const std::string& of(NodeId id);

 private:
  const answers::Locator& locator_;
  absl::flat_hash_map<NodeId, std::string> memo_;
};

// Whether a search row matched by one of the two exact tiers.
bool is_exact(const find::FoundNode& row);

// `text` equal to `upper`, ASCII case ignored.
bool ascii_iequal(std::string_view text, std::string_view upper);

}  // namespace tarv_engine::questions
