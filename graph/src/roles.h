#pragma once
// Role overlays: framework extractors emit a COMPONENT, SERVICE, HOOK, ...
// node beside the declaration that plays the role. Folding merges each such
// overlay into its declaration (one node per thing, the roles kept as a ROLE
// cell), so binders and answers never see two nodes for one declaration.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "code-domain/src/file_parse.h"
#include "code-domain/src/site_list.h"
#include "core/src/cell.h"
#include "core/src/ids.h"
#include "graph/src/types.h"

namespace tarv_graph::roles {

using tarv_core::NodeKindId;

// COMPONENT, HOOK, SERVICE, DIRECTIVE, PIPE, GUARD, COMPOSABLE: the order of
// the fold counters.
inline constexpr std::array<NodeKindId, 7> kRoleKinds{28, 29, 30, 31, 32, 33, 34};

bool is_role_kind(NodeKindId kind);

struct RoleFoldStats {
  std::array<uint64_t, 7> folded{};  // per role kind, in kRoleKinds order
  uint64_t standalone = 0;           // overlays without a declaration to fold into

  bool any() const;
  // "[roles] folded N overlays into declarations (COMPONENT=.. ... COMPOSABLE=..) standalone=N".
  std::string marker() const;
};

// Folds the role overlays of a freshly merged graph into the declarations
// that share their qname, and re-points the callers in `calls`, `sites` and
// `refs`. The lists keep their length and order.
RoleFoldStats fold_role_overlays(types::RepoGraph& graph, std::vector<tarv_code_domain::CallSite>& calls,
                                 tarv_code_domain::SiteList& sites, std::vector<tarv_code_domain::UnresolvedRef>& refs);

// The role kinds of a node, ascending without repeats: its own kind when it
// is known and a role kind, plus the kinds its ROLE cells name.
std::vector<NodeKindId> roles_in(bool known, NodeKindId kind, std::span<const tarv_core::Cell> cells);

// The ROLE cell for `kinds`: {"roles":["COMPONENT",...]} sorted by kind id.
tarv_core::Cell role_cell(std::vector<NodeKindId> kinds);

}  // namespace tarv_graph::roles
