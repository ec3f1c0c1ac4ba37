// Whether a record names a node of the kinds a step works on.
#pragma once

#include "code-domain/src/code_nav.h"

namespace tarv_engine::build::grafts {

// Whether any node of `nav` has a kind `wanted` accepts. The kinds are read
// in one sweep of the table, far cheaper than a lookup per node: the steps
// that act only on nodes of a few kinds pass over the many records that
// hold none.
template <typename Wanted>
bool holds_kind(const tarv_code_domain::CodeNav& nav, Wanted&& wanted) {
  for (const auto& [id, kind] : nav.node_kinds)
    if (wanted(kind)) return true;
  return false;
}

}  // namespace tarv_engine::build::grafts
