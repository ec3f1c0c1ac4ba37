#pragma once
// Replaces one family of a file's site nodes (queue consumers and
// producers, or event emitters and handlers) with those of a second
// extraction, and repairs everything that pointed at them: the module's
// containment edges and child list, the navigation maps, owner and handler
// edges, dangling edges and references, and the IMPORTS cell. Each group of
// new items goes where the first replaced item of its group stood, so the
// record keeps its order.
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "code-domain/src/code_nav.h"
#include "code-domain/src/file_parse.h"
#include "core/src/cell.h"
#include "parsers/code/extractors/src/kit/anchor.h"

namespace tarv_code_extractors::marker_swap {

using Rebind = std::function<void(tarv_code_domain::FileParse&)>;

struct NewSites {
  std::vector<tarv_core::Node> nodes;
  std::vector<tarv_core::Edge> edges;
  std::vector<tarv_code_domain::CodeNav> navs;
  std::vector<anchor::Anchor> anchors;
};

void swap(tarv_code_domain::FileParse& record, tarv_core::NodeId module, std::string_view language,
          const absl::flat_hash_set<tarv_core::NodeId>& markers, NewSites fresh, std::string_view path,
          const Rebind& rebind);

// The IMPORTS cell `attach_imports_cell` would give a node of this record.
std::optional<tarv_core::Cell> imports_cell(const tarv_code_domain::FileParse& record, std::string_view language);

}  // namespace tarv_code_extractors::marker_swap
