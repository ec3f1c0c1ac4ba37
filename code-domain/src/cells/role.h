#pragma once
// ROLE: the further kinds a declaration plays, {"roles":["COMPONENT",...]},
// written by the parsers that see a framework role on a declaration and read
// when the graph folds role overlays into declarations.
#include <optional>
#include <string>
#include <vector>

#include "code-domain/src/cells/read.h"
#include "core/src/ids.h"

namespace tarv_code_domain::cells {

struct Roles {
  std::vector<tarv_core::NodeKindId> kinds;
  friend bool operator==(const Roles&, const Roles&) = default;
};

// The kinds' names in the order given; a kind without a name is left out.
std::string to_payload(const Roles& r);
tarv_core::Cell to_cell(const Roles& r);

// A text or JSON ROLE payload whose top-level "roles" is a list: the kinds
// its string elements name, in order; other elements and unknown names are
// passed over. None for bytes, another cell type, or no such list.
template <>
std::optional<Roles> read<Roles>(const tarv_core::Cell& cell);

}  // namespace tarv_code_domain::cells
