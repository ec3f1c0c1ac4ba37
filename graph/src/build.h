#pragma once
// Turning a language group's parses into its repository graph: the merge,
// the symbol table, node renaming, and the drivers that run the binders in
// their fixed order.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "code-domain/src/file_parse.h"
#include "code-domain/src/site_list.h"
#include "graph/src/hooks.h"
#include "graph/src/types.h"

namespace tarv_graph::build {

using tarv_code_domain::CallSite;
using tarv_code_domain::FileParse;
using tarv_code_domain::ImportStmt;
using tarv_code_domain::UnresolvedRef;
using tarv_core::NodeId;
using tarv_core::RepoId;
using types::RepoGraph;

// The merged graph and the work still to bind, each list in file order.
// The call sites are in `calls`, or in `sites` where the merge was asked
// for the compact form.
struct Merged {
  RepoGraph graph;
  std::vector<ImportStmt> imports;
  std::vector<CallSite> calls;
  tarv_code_domain::SiteList sites;
  std::vector<UnresolvedRef> refs;
};

// The form a merge leaves the call sites in.
enum class SitesForm : uint8_t { List, Compact };

// Merges the parses (consumed, in the engine's order) into one graph: nodes
// deduplicated by id, edges concatenated, navigation indexes merged, home
// modules recorded for declarations under shared packages, role overlays
// folded. Prints the "[home-module]" and "[roles]" lines under their conditions.
Merged merge_parses(RepoId repo, std::vector<FileParse> parses, SitesForm form = SitesForm::List);

// Frees parse records, spread over the worker pool.
void release(std::vector<FileParse> parses);

// Fills the module, module-member, type-member and interface-member maps of
// `graph.symbols` from `graph.nav`. Once per graph, right after the merge.
void build_symbol_table(RepoGraph& graph);

// The two halves of `build_symbol_table`, for a caller that starts what reads
// one half before the other is done: the module map, and the member maps.
// Each reads only `graph.nav` and fills its own tables, so the two may run
// side by side.
void build_module_table(RepoGraph& graph);
void build_member_tables(RepoGraph& graph);
// The member maps in stages: `modules_ready` runs, on the building thread,
// once `graph.symbols.module_members` is whole, while the type and interface
// maps are still to be filled. What it starts may read the module member
// table and `graph.nav`, but not the other member maps.
void build_member_tables(RepoGraph& graph, const std::function<void()>& modules_ready);

// Re-keys nodes old -> new everywhere in the graph and in the caller's
// pending lists. All pairs apply at once, so chains (A->B, B->C) and swaps
// (A<->B) move each node exactly one step. A node whose new id is already
// taken is absorbed into the node holding it; the absorbed old ids are
// returned. Pairs with equal ids are ignored; each old id appears at most once.
absl::flat_hash_set<NodeId> rename_nodes(RepoGraph& graph, std::vector<CallSite>& calls,
                                         std::vector<UnresolvedRef>& refs,
                                         const std::vector<std::pair<NodeId, NodeId>>& renames);

// Language build drivers. Each runs merge, symbol table, import binding, call
// binding, reference binding (with navigation), implements and the tally in
// a fixed order; none can fail.
//
// `project_dirs` (repository-relative, "/"-separated) are the project roots
// that decide between declarations sharing a name in different projects.
//
// TypeScript-like groups. `inherit` adds inherited calls and abstract
// implements (the "typescript" word). `package_names` are the names the
// project roots' package manifests declare: a bare import of one names the
// repository's own code.
RepoGraph build_ts_like(RepoId repo, std::vector<FileParse> parses, const PathResolver& resolver, bool inherit,
                        std::span<const std::string> project_dirs = {},
                        std::span<const std::string> package_names = {});
// Python; `build_dotted` (Java, Kotlin, PHP, Scala, C#, Elixir, Clojure) runs the same steps.
RepoGraph build_python(RepoId repo, std::vector<FileParse> parses, std::span<const std::string> project_dirs = {});
RepoGraph build_dotted(RepoId repo, std::vector<FileParse> parses, std::span<const std::string> project_dirs = {});
// Ruby: slash-path requires, no same-stem picker.
RepoGraph build_ruby(RepoId repo, std::vector<FileParse> parses, std::span<const std::string> project_dirs = {});

}  // namespace tarv_graph::build
