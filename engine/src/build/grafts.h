#pragma once
// The post-cache grafts: what a repository's per-file parse records learn
// once the whole repository is parsed (owners of cross-service nodes, client
// hosts, the filtered IMPORTS cells, ...), applied in place before the
// language graphs are built.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "code-domain/src/repo/project_roots.h"
#include "engine/src/build/endpoint_fold.h"
#include "engine/src/build/http_owner.h"
#include "engine/src/build/lang_build.h"

namespace tarv_engine::build::grafts {

using lang_build::Groups;

// Everything of the repository the grafts read.
struct GraftInputs {
  std::span<const std::pair<std::string_view, std::string_view>> files;  // walk order
  tarv_core::RepoId repo;
  std::span<const tarv_code_domain::project_roots::ProjectRoot> roots;
  std::span<const tarv_graph::rust_paths::RustCrate> crates;
  const lang_build::TsAliasSet* ts_aliases = nullptr;
  const endpoint_fold::ConstTable* consts = nullptr;  // none: nothing to fold against
  std::string_view label;
};

// Applies the grafts to `parses` in their fixed order; per-file failures
// are appended to `errors`.
void apply_post_cache(Groups& parses, const GraftInputs& in, std::vector<std::string>& errors);

// Writes the hosts of configured GraphQL and RPC clients, per owning project,
// onto the operation and call nodes of the same owner.
void client_hosts_cell(Groups& parses, const http_owner::OwnerIndex& owners, std::string_view label);

// Drops the repository's own modules, crates and path aliases from every
// IMPORTS cell.
void filter_imports(Groups& parses, std::span<const tarv_graph::rust_paths::RustCrate> crates,
                    const lang_build::TsAliasSet* ts_aliases, std::string_view label);

}  // namespace tarv_engine::build::grafts
