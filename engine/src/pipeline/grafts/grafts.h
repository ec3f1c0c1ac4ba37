#pragma once
// The post-cache grafts: what a repository's per-file parse records learn
// once the whole repository is parsed (owners of cross-service nodes, client
// hosts, the filtered IMPORTS cells, ...), applied in place before the
// language graphs are built.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "code-domain/src/overlay/tarv_config.h"
#include "code-domain/src/repo/project_roots.h"
#include "engine/src/pipeline/grafts/const_fold.h"
#include "engine/src/pipeline/grafts/endpoint_fold.h"
#include "engine/src/pipeline/grafts/http_owner.h"
#include "engine/src/pipeline/steps/lang_build.h"
#include "engine/src/pipeline/grafts/next_pages.h"
#include "engine/src/pipeline/steps/route.h"
#include "engine/src/pipeline/grafts/rpc_needles.h"
#include "engine/src/pipeline/steps/walk.h"
#include "engine/src/pipeline/grafts/wrappers.h"

namespace tarv_engine::build::grafts {

using lang_build::Groups;

// The extractors some grafts call; a missing one finds nothing (its step
// then changes no record and prints nothing).
struct GraftExtractors {
  const wrappers::WrapperSources* wrapper_sources = nullptr;
  const wrappers::WrapperPassFactory* wrapper_pass = nullptr;
  const next_pages::PageGrafter* pages = nullptr;
  Refolders refolders;
  const rpc_needles::RpcExtractors* rpc = nullptr;
};

// Everything of the repository the grafts read.
struct GraftInputs {
  std::span<const std::pair<std::string_view, std::string_view>> files;  // walk order
  tarv_core::RepoId repo;
  std::span<const tarv_code_domain::project_roots::ProjectRoot> roots;
  std::span<const tarv_graph::rust_paths::RustCrate> crates;
  const lang_build::TsAliasSet* ts_aliases = nullptr;
  const endpoint_fold::ConstTable* consts = nullptr;  // none: nothing to fold against
  std::string_view label;
  const route::ModuleQnames* plan = nullptr;                    // none: planned here from `files`
  const rpc_needles::RpcContext* rpc_context = nullptr;         // none: no proto services known
  const tarv_code_domain::tarv_config::LoadedConfig* overlay = nullptr;  // when the build applies one
  const GraftExtractors* extractors = nullptr;
  // The checksums of `files`' texts, in the same order (none: taken here
  // where needed).
  std::span<const walk::TextSum> sums = {};
  // The repository whose kept RPC search verdicts the build reads and
  // writes again (`rpc_needles::NeedleMemo`); empty for none.
  std::string_view memo_root = {};
};

// Applies the grafts to `parses` in their fixed order; per-file failures
// are appended to `errors`. Returns what the RPC needles found.
rpc_needles::RpcNeedleStats apply_post_cache(Groups& parses, const GraftInputs& in, std::vector<std::string>& errors);

// Counts the gRPC stubs of every record and prints the needle lines.
void report_rpc_needles(const Groups& parses, const rpc_needles::RpcNeedleStats& stats, size_t known,
                        std::string_view label);

// Writes the hosts of configured GraphQL and RPC clients, per owning project,
// onto the operation and call nodes of the same owner.
void client_hosts_cell(Groups& parses, const http_owner::OwnerIndex& owners, std::string_view label);

// Python gRPC servers that no project owns are qualified by their service
// directory when servers of one name live in several such directories, so
// that two services implementing the same service stay two nodes.
void qualify_python_grpc_servers(Groups& parses,
                                 std::span<const std::pair<std::string_view, std::string_view>> files,
                                 tarv_core::RepoId repo);

// Drops the repository's own modules, crates and path aliases from every
// IMPORTS cell.
void filter_imports(Groups& parses, std::span<const tarv_graph::rust_paths::RustCrate> crates,
                    const lang_build::TsAliasSet* ts_aliases, std::string_view label);

}  // namespace tarv_engine::build::grafts
