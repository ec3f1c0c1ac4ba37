#pragma once
// The code domain's entry-point kinds: nodes of these kinds start flows.
#include <span>
#include <string_view>
#include <utility>

#include "core/src/ids.h"

namespace tarv_engine::profile {

struct EntryKind {
  tarv_core::NodeKindId id;
  std::string_view name;
};

std::span<const EntryKind> entry_kinds();

}  // namespace tarv_engine::profile
